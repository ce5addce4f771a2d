#pragma once

#include <ostream>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace korvane {

inline constexpr int start_failure_status = 101;

// Registers the state and the commands on the shell, builds the configuration and runs the
// application; returns the process's exit status. A failure is one line on `errors`.
int start(Shell& shell, Recording& state, Dispatcher dispatcher, std::ostream& errors);

}  // namespace korvane
