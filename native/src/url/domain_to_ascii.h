#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::url::detail {

// UTS #46 processing as URLs need it (lenient: no STD3 rules, no DNS length
// limits, no hyphen checks). nullopt when the domain is invalid or comes out empty.
std::optional<std::string> domain_to_ascii(std::string utf8_domain);

}  // namespace korvane::url::detail
