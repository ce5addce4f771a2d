/*
 * Wraps OpenSSL for random bytes, SHA-256, constant-time comparison and base64 decoding, turning
 * binary results into lower-case hex; a failing random source or digest throws std::runtime_error.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace korvane::service {
namespace {

constexpr std::string_view code_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// 256 is a multiple of 32, so each of the 32 characters is reached by exactly 8 byte values.
static_assert(code_alphabet.size() == 32, "a byte modulo 32 must stay unbiased");

std::vector<unsigned char> random_bytes(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("the system's random source failed");
  return bytes;
}

std::string to_hex(const unsigned char* data, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High nibble first: byte 0xA7 gives "a7".
    hex += digits[data[i] >> 4];
    hex += digits[data[i] & 0x0f];
  }
  return hex;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  auto data = random_bytes(bytes);
  return to_hex(data.data(), data.size());
}

std::string random_login_code() {
  std::string code;
  // Each random byte picks one character, e.g. byte 200 gives index 200 % 32 = 8; seven bytes
  // carry 35 bits.
  for (unsigned char b : random_bytes(7)) code += code_alphabet[b % code_alphabet.size()];
  return code;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return to_hex(digest, length);
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // Texts of different lengths return false without comparing, so only the length can show in the
  // timing.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool decode_base64(std::string_view encoded, std::string& decoded) {
  // Input that is not made of whole 4-character groups is refused before decoding.
  if (encoded.size() % 4 != 0) return false;
  std::vector<unsigned char> out(encoded.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                          static_cast<int>(encoded.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as data; drop what the '=' stood for.
  std::size_t padding = 0;
  for (auto it = encoded.rbegin(); it != encoded.rend() && *it == '=' && padding < 2; ++it)
    ++padding;
  // A final group ending in "==" decodes to 3 bytes, of which only 1 is kept.
  decoded.assign(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n) - padding);
  return true;
}

}  // namespace korvane::service
