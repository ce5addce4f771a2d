#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The scratch path for one purpose of this app run: "korvane-<pid>-<name>" in the system
// temporary directory. The same name always gives the same path within one run.
std::string temp_file(std::string_view name);

}  // namespace korvane
