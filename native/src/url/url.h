#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::url {

// The parsed URL, part by part. Every text here is already percent-encoded as it will be
// serialized, so comparing two of them compares what they serialize to.
struct Parts {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized host; nullopt when the URL has none
  std::optional<std::uint16_t> port;
  // An opaque path (as in "mailto:x") is kept as its one and only element.
  std::vector<std::string> path;
  bool has_opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool operator==(const Parts&) const = default;
};

struct Url {
  Parts parts;

  std::string href() const;
  std::string protocol() const;  // scheme followed by ':'
  std::string username() const;
  std::string password() const;
  std::string host() const;  // hostname, then ':' and the port when there is one
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;  // '?' and the query, or empty when the query is empty or absent
  std::string hash() const;  // '#' and the fragment, or empty when the fragment is empty or absent

  bool operator==(const Url&) const = default;
};

// Every "%" followed by two hex digits becomes that byte; anything else, a stray "%" among
// it, stays as it is.
std::string percent_decode(std::string_view text);

// nullopt when the input is not a URL (relative to base, when one is given).
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace korvane::url
