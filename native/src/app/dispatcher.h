#pragma once

#include <functional>
#include <string>

#include "commands/capture_files.h"
#include "shell/bridge.h"
#include "shell/result.h"

namespace korvane {

struct Recording;

// The native functions behind the commands, each holding the state it works on; tests put
// their own in.
struct CommandFunctions {
  std::function<Result<nlohmann::json>(Shell& app, const std::string& url)> open_site;
  std::function<Result<CaptureInfo>(Shell& app)> screenshot;
  std::function<Status()> start_recording;
  std::function<Result<CaptureInfo>()> stop_recording;
  std::function<Status()> pause_recording;
  std::function<Status()> resume_recording;
  std::function<Result<nlohmann::json>(Shell& app)> site_activity;
  std::function<Result<nlohmann::json>(Shell& app)> site_engines;
  std::function<Result<nlohmann::json>(Shell& app, const std::string& engine)> choose_site_engine;
  std::function<Result<nlohmann::json>()> leftover_captures;
  std::function<Result<PageFile>(std::string_view capture)> read_capture;
  std::function<Status(std::string_view capture)> release_capture;
  // The bytes reply to a page that does not take captures as files: read, then deleted.
  std::function<Result<Bytes>(const CaptureInfo& capture)> capture_bytes;
};

// The real commands; the recording ones work on `recording`, which must outlive them.
CommandFunctions native_commands(Recording& recording);

// Matches a call against the command names, byte for byte, gathers its arguments and
// replies once with the function's result; an unknown name is left to the shell to refuse.
Dispatcher make_dispatcher(CommandFunctions functions);

}  // namespace korvane
