#pragma once
// Where a capture goes: the service's upload routes at the origin the page works with, each id
// one path segment.
#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace korvane {

struct UploadTarget {
  std::string service;  // the origin, as the page holds it: "https://tests.example.com"
  std::string project;  // the project's slug
  std::string test;
  std::optional<std::string> step;  // a screenshot's step index; none for the recording
};

// The address that creates an upload for the target; an error unless `service` is an http or
// https origin (no path, query, fragment or credentials).
Result<std::string> upload_creation_address(const UploadTarget& target);

// Whether `address` lies at the same origin as `service_address`: the token goes nowhere else.
bool at_same_origin(std::string_view service_address, std::string_view address);

// `reference` (a Location, absolute or not) read against `base`; empty if it is no address.
std::string resolved_address(std::string_view base, std::string_view reference);

// Every byte but the unreserved ones (RFC 3986) as %XX.
std::string percent_encoded_segment(std::string_view text);

}  // namespace korvane
