/*
 * Percent-encodes bytes for the URL parser and decodes them for callers. A 256-entry table built
 * at compile time gives each byte one bit for every EncodeSet that encodes it, so in_encode_set is
 * a single lookup and mask, and both append_percent_encoded overloads go through that test.
 * percent_decode reverses the encoding and leaves malformed escapes as they are.
 */
#include "percent_encoding.h"

#include <array>

#include "characters.h"
#include "url.h"

namespace korvane::url::detail {
namespace {

using Table = std::array<unsigned char, 256>;

// Each EncodeSet value is a single bit, so it doubles as the mask for its column of the table.
constexpr unsigned char bit(EncodeSet set) { return static_cast<unsigned char>(set); }

constexpr void add(Table& table, std::string_view bytes, unsigned char bits) {
  for (char c : bytes) table[static_cast<unsigned char>(c)] |= bits;
}

constexpr Table build_table() {
  Table table{};
  const unsigned char all = bit(EncodeSet::c0_control) | bit(EncodeSet::fragment) |
                            bit(EncodeSet::query) | bit(EncodeSet::special_query) |
                            bit(EncodeSet::path) | bit(EncodeSet::userinfo);
  for (int c = 0; c < 256; ++c) {
    // Control bytes and every byte above 0x7E, which takes in DEL and all bytes of non-ASCII
    // UTF-8, are encoded in every set.
    if (c < 0x20 || c > 0x7E) table[c] = all;
  }
  const unsigned char from_fragment = all & ~bit(EncodeSet::c0_control);
  const unsigned char from_query = bit(EncodeSet::query) | bit(EncodeSet::special_query) |
                                   bit(EncodeSet::path) | bit(EncodeSet::userinfo);
  const unsigned char from_path = bit(EncodeSet::path) | bit(EncodeSet::userinfo);
  // Each group of bytes is added to the sets given with it; a byte added more than once ends up in
  // the union, so '`' is in fragment, path and userinfo but not query.
  add(table, " \"<>", from_fragment);
  add(table, "`", bit(EncodeSet::fragment));
  add(table, "#", from_query);
  add(table, "'", bit(EncodeSet::special_query));
  add(table, "?^`{}", from_path);
  add(table, "/:;=@[\\]|", bit(EncodeSet::userinfo));
  return table;
}

constexpr Table encode_table = build_table();

constexpr char hex_upper[] = "0123456789ABCDEF";

// Only called after is_ascii_hex_digit has passed, so a letter is 'a' to 'f' once lowered: 'B'
// gives 11.
int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return encode_table[byte] & bit(set); }

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_encode_set(byte, set)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  out.push_back('%');
  // High nibble, then low, in upper case: a space, 0x20, becomes "%20".
  out.push_back(hex_upper[byte >> 4]);
  out.push_back(hex_upper[byte & 0xF]);
}

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  // Runs that need no encoding, the bulk of most addresses, are copied whole.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!in_encode_set(byte, set)) continue;
    // The unencoded bytes since the last escape are copied in one append before this one.
    out.append(text, run_start, i - run_start);
    append_percent_encoded(out, byte, set);
    run_start = i + 1;
  }
  out.append(text, run_start);
}

}  // namespace korvane::url::detail

namespace korvane::url {

std::string percent_decode(std::string_view text) {
  using detail::hex_value, detail::is_ascii_hex_digit;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // i + 2 < size makes sure both digits exist: "%4" at the end and "%zz" are copied unchanged,
    // while "a%2fb" gives "a/b".
    if (c == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace korvane::url
