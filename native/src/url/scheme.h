#pragma once

#include <optional>
#include <string_view>

namespace korvane::url::detail {

bool is_special_scheme(std::string_view scheme);
// Only special schemes have one; "file" has none.
std::optional<int> default_port(std::string_view scheme);

}  // namespace korvane::url::detail
