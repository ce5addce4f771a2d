/*
 * Reads and writes IP addresses as URL hosts need them. IPv4 parsing takes one to four
 * dot-separated numbers in decimal, octal or hex, the last filling the remaining bytes, and writes
 * a dotted quad; ends_in_a_number decides whether a domain is tried as one. IPv6 parsing fills
 * eight 16-bit pieces, handling "::" and an embedded dotted quad, and serialization writes the
 * shortest lower-case form in brackets.
 */
#include "ip_address.h"

#include <array>
#include <cstdint>
#include <vector>

#include "characters.h"

namespace korvane::url::detail {
namespace {

// Any value above this fails later checks, so parsing stops growing there
// and arbitrarily long digit runs cannot overflow.
constexpr std::uint64_t saturated = std::uint64_t{1} << 40;

int digit_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (is_ascii_hex_digit(c)) return ascii_lower(c) - 'a' + 10;
  // 99 is above any radix, so a non-digit fails the digit check in every base.
  return 99;
}

std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone leaves no digits and reads as 0; "010" is octal 8; "08" fails since 8 is no octal
  // digit; a lone "0" stays decimal.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = digit_value(static_cast<unsigned char>(c));
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > saturated) value = saturated;
  }
  return value;
}

// "a..b" gives "a", "" and "b"; an empty text gives one empty part, so the result is never empty.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// The first longest run of two or more zero pieces is the one written as "::".
int compressed_piece(const Ipv6& address) {
  // best_length starts at 1, so a lone zero piece is never compressed, and the strict comparison
  // keeps the first of equally long runs: for 1:0:0:2:0:0:0:3 the run at piece 4 wins.
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int length = 0;
    while (i + length < 8 && address[i + length] == 0) ++length;
    if (length > best_length) {
      best = i;
      best_length = length;
    }
    i += length ? length : 1;
  }
  return best;
}

std::string serialize_ipv6(const Ipv6& address) {
  static constexpr char hex[] = "0123456789abcdef";
  const int compress = compressed_piece(address);
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // The piece before already wrote its colon, so one more suffices, except at the start. A run
      // reaching the end leaves i at 7 and the loop stops after "::", as in [1::].
      out += i == 0 ? "::" : ":";
      while (i + 1 < 8 && address[i + 1] == 0) ++i;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (address[i] >> shift) & 0xF;
      if (leading && nibble == 0 && shift) continue;
      leading = false;
      out.push_back(hex[nibble]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// An embedded dotted quad fills the last two pieces; pieces is where it starts.
bool parse_embedded_ipv4(std::string_view text, std::size_t& p, Ipv6& address, int& piece) {
  int numbers_seen = 0;
  while (p < text.size()) {
    if (numbers_seen > 0) {
      if (text[p] != '.' || numbers_seen >= 4) return false;
      ++p;
    }
    if (p >= text.size() || !is_ascii_digit(text[p])) return false;
    int value = -1;
    while (p < text.size() && is_ascii_digit(text[p])) {
      const int digit = text[p] - '0';
      // A number that began with 0 and has another digit is refused, so "01" is no valid part.
      if (value == 0) return false;
      value = value < 0 ? digit : value * 10 + digit;
      if (value > 255) return false;
      ++p;
    }
    address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  std::string_view rest = domain;
  if (rest.ends_with('.')) {
    if (rest.size() == 1) return false;
    rest.remove_suffix(1);
  }
  const std::size_t dot = rest.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split_on_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return serialize_ipv4(static_cast<std::uint32_t>(address));
}

std::optional<std::string> parse_ipv6(std::string_view text) {
  Ipv6 address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < text.size()) {
    if (piece == 8) return std::nullopt;
    if (text[p] == ':') {
      if (compress >= 0) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && p < text.size() && is_ascii_hex_digit(text[p])) {
      value = value * 0x10 + digit_value(text[p]);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // The digits just read were the quad's first number: p steps back over them, and piece may
      // be at most 6 so two pieces remain for the quad.
      if (length == 0 || piece > 6) return std::nullopt;
      p -= length;
      if (!parse_embedded_ipv4(text, p, address, piece)) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= text.size()) return std::nullopt;
    } else if (p < text.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Pieces written after the gap, from compress up to piece, move to the end. Example "1::2": 1
  // goes to piece 0, the "::" sets compress and piece to 2, 2 lands in piece 2, and one swap moves
  // it to piece 7.
  if (compress >= 0) {
    int swaps = piece - compress;
    for (int i = 7; i != 0 && swaps > 0; --i, --swaps)
      std::swap(address[i], address[compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }
  return serialize_ipv6(address);
}

}  // namespace korvane::url::detail
