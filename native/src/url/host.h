#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::url::detail {

// The host as it is serialized, or nullopt when the text is no valid host.
// Special schemes get domains and IPv4 addresses; the others get opaque hosts.
std::optional<std::string> parse_host(std::string text, bool is_special);

}  // namespace korvane::url::detail
