#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::url::detail {

// Whether a domain's last label makes it an IPv4 address (or a failed one).
bool ends_in_a_number(std::string_view domain);

// Both return the host as it is serialized, or nullopt when the text is no address.
std::optional<std::string> parse_ipv4(std::string_view text);
std::optional<std::string> parse_ipv6(std::string_view text);  // the text between the brackets

}  // namespace korvane::url::detail
