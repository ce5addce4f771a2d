#pragma once

#include <functional>
#include <string>

#include "shell/bridge.h"
#include "shell/result.h"

namespace korvane {

// The native functions behind the seven commands; tests put their own in.
struct CommandFunctions {
  std::function<Status(Shell& app, const std::string& url)> open_site;
  std::function<Result<Bytes>(Shell& app)> screenshot;
  std::function<Status(Recording& state)> start_recording;
  std::function<Result<Bytes>(Recording& state)> stop_recording;
  std::function<Status(Recording& state)> pause_recording;
  std::function<Status(Recording& state)> resume_recording;
  std::function<Result<nlohmann::json>(Shell& app)> site_activity;
};

CommandFunctions native_commands();

// Matches a call against the seven command names, byte for byte, gathers its arguments and
// replies once with the function's result; an unknown name is left to the shell to refuse.
Dispatcher make_dispatcher(CommandFunctions functions);

}  // namespace korvane
