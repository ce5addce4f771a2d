/*
 * Supplies the request and response types' helpers, along with the target, query and Range parsing
 * the server relies on. split_target percent-decodes the path with '+' kept as it is, and decodes
 * each query name and value with '+' as a space. A bad escape anywhere rejects the whole target.
 * Response owns the descriptor of a file body and closes it when it is replaced or destroyed.
 * parse_ranges turns a "bytes=" header into pairs, with -1 marking an end left open.
 */
#include "http_message.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "fields.h"

namespace korvane::service {
namespace {

std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  // from_chars takes no '+' and no space, and text left over or a value out of range gives
  // nothing, as does a negative value. "5x" and "-5" both fail.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus_is_space) {
      out += ' ';
      continue;
    }
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' must have two characters after it: "%4" at the end fails, while "%41" gives 'A'.
    // Decoded bytes are not checked further, so "%00" yields a NUL.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  // Compares ignoring ASCII case, so a map ordered this way finds "content-type" under
  // "Content-Type".
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool Request::has_header(std::string_view name) const { return headers.contains(name); }

std::string Request::get_header_value(std::string_view name, std::size_t index) const {
  // Walks the values for the name in map order, counting `index` down. A missing name, or an index
  // past the last value, gives "".
  auto [first, last] = headers.equal_range(name);
  for (; first != last; ++first, --index)
    if (index == 0) return first->second;
  return "";
}

std::size_t Request::get_header_value_count(std::string_view name) const {
  return headers.count(name);
}

std::string Request::get_param_value(const std::string& name) const {
  auto found = params.find(name);
  return found == params.end() ? "" : found->second;
}

bool Request::is_multipart_form_data() const {
  constexpr std::string_view type = "multipart/form-data";
  std::string value = get_header_value("Content-Type");
  // Compares only the start, ignoring case, so "multipart/form-data; boundary=x" counts.
  return value.size() >= type.size() && ::strncasecmp(value.data(), type.data(), type.size()) == 0;
}

Response::~Response() {
  if (file) ::close(file->fd);
}

bool Response::has_header(std::string_view name) const { return headers.contains(name); }

std::string Response::get_header_value(std::string_view name) const {
  auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
  // Erasing first leaves one value per name, replacing every earlier one.
  headers.erase(name);
  headers.emplace(name, value);
}

void Response::set_content(std::string content, const std::string& content_type) {
  body = std::move(content);
  set_header("Content-Type", content_type);
}

void Response::set_file(FileBody body_file, const std::string& content_type) {
  // The previous descriptor is closed first; after this the response owns the new one.
  if (file) ::close(file->fd);
  file = body_file;
  set_header("Content-Type", content_type);
}

void Response::set_redirect(const std::string& location) {
  status = 302;
  set_header("Location", location);
}

std::optional<std::pair<std::string, Params>> split_target(std::string_view target) {
  auto question = target.find('?');
  auto path = percent_decode(target.substr(0, question), false);
  if (!path) return std::nullopt;
  Params params;
  // Pairs are split on '&'. Empty pairs such as "a=1&&b=2" are skipped, and a name without '='
  // gets an empty value. "/a%20b?x=1+2&y" gives the path "/a b", x = "1 2" and y = "".
  std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto equals = pair.find('=');
    auto name = percent_decode(pair.substr(0, equals), true);
    auto value =
        percent_decode(equals == std::string_view::npos ? "" : pair.substr(equals + 1), true);
    if (!name || !value) return std::nullopt;
    params.emplace(std::move(*name), std::move(*value));
  }
  return std::pair{std::move(*path), std::move(params)};
}

Ranges parse_ranges(std::string_view header) {
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return {};
  Ranges ranges;
  // "bytes=0-99, -500,9500-" gives (0, 99), (-1, 500) and (9500, -1). A piece with no dash or no
  // number on either side, or one that fails to parse, empties the whole result, and so does an
  // empty piece between two commas.
  std::string_view rest = header.substr(unit.size());
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string range = trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    auto dash = range.find('-');
    if (dash == std::string::npos) return {};
    std::string_view first_text = std::string_view(range).substr(0, dash);
    std::string_view last_text = std::string_view(range).substr(dash + 1);
    auto first = first_text.empty() ? std::optional<std::int64_t>(-1) : number(first_text);
    auto last = last_text.empty() ? std::optional<std::int64_t>(-1) : number(last_text);
    if (!first || !last || (*first < 0 && *last < 0)) return {};
    ranges.emplace_back(*first, *last);
  }
  return ranges;
}

}  // namespace korvane::service
