/*
 * Parses a URL's host in one of three forms: a bracketed IPv6 address; a domain for special
 * schemes, percent-decoded, converted to ASCII and read as IPv4 when it ends in a number; or an
 * opaque host for the rest, only checked and percent-encoded.
 */
#include "host.h"

#include <array>
#include <utility>

#include "domain_to_ascii.h"
#include "ip_address.h"
#include "percent_encoding.h"
#include "url.h"

namespace korvane::url::detail {
namespace {

// The length is given because the set starts with a NUL byte, at which a plain literal would end.
constexpr std::string_view forbidden_in_any_host{"\0\t\n\r #/:<>?@[\\]^|", 17};

using Table = std::array<bool, 256>;

// Built at compile time; domains also refuse C0 controls, '%' and DEL, which opaque hosts may
// hold, controls percent-encoded.
constexpr Table build_table(bool domain) {
  Table table{};
  for (char c : forbidden_in_any_host) table[static_cast<unsigned char>(c)] = true;
  if (domain) {
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['%'] = true;
    table[0x7F] = true;
  }
  return table;
}

constexpr Table forbidden_host = build_table(false);
constexpr Table forbidden_domain = build_table(true);

bool contains_any(std::string_view text, const Table& table) {
  for (char c : text) {
    if (table[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

std::optional<std::string> parse_opaque_host(std::string_view text) {
  if (contains_any(text, forbidden_host)) return std::nullopt;
  std::string out;
  append_percent_encoded(out, text, EncodeSet::c0_control);
  return out;
}

std::optional<std::string> parse_domain(std::string text) {
  // Percent-decoding can yield bytes that are not UTF-8; ICU rejects those.
  if (text.find('%') != std::string::npos) text = percent_decode(text);
  std::optional<std::string> ascii = domain_to_ascii(std::move(text));
  if (!ascii || contains_any(*ascii, forbidden_domain)) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace

std::optional<std::string> parse_host(std::string text, bool is_special) {
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    return parse_ipv6(std::string_view(text).substr(1, text.size() - 2));
  }
  return is_special ? parse_domain(std::move(text)) : parse_opaque_host(text);
}

}  // namespace korvane::url::detail
