#pragma once

#include <string_view>

namespace korvane {

// The app's two windows, by the labels the shell knows them by.
inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view site_window = "site";

}  // namespace korvane
