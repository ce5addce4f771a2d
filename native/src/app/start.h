#pragma once

#include <ostream>

#include "shell/shell.h"

namespace korvane {

inline constexpr int start_failure_status = 101;

// Registers the native commands on the shell, builds the configuration and runs the
// application; returns the process's exit status. A failure is one line on `errors`.
int start(Shell& shell, std::ostream& errors);

}  // namespace korvane
