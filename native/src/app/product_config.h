#pragma once

#include <string_view>

#include "result/result.h"
#include "shell/app_config.h"

namespace korvane {

inline constexpr std::string_view product_name = "Korvane";
inline constexpr std::string_view product_version = KORVANE_VERSION;

// "major.minor.patch", each a decimal number without leading zeros; nothing else.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Everything the shell is built with; fails only if the compiled-in version does not read.
Result<AppConfig> build_app_config();

}  // namespace korvane
