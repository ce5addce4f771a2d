#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvane::capture {

// The integer setting of that name in the value of an XSETTINGS manager's _XSETTINGS_SETTINGS
// property, or nothing when it is not there, not an integer, or the data is malformed.
std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> data,
                                              std::string_view name);

}  // namespace korvane::capture
