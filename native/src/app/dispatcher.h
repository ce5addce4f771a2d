#pragma once

#include <functional>
#include <string>

#include "commands/capture_files.h"
#include "shell/bridge.h"
#include "shell/result.h"

namespace korvane {

// The native functions behind the commands; tests put their own in.
struct CommandFunctions {
  std::function<Status(Shell& app, const std::string& url)> open_site;
  std::function<Result<CaptureInfo>(Shell& app)> screenshot;
  std::function<Status(Recording& state)> start_recording;
  std::function<Result<CaptureInfo>(Recording& state)> stop_recording;
  std::function<Result<nlohmann::json>(Shell& app)> site_activity;
  std::function<Result<nlohmann::json>(Recording& state)> leftover_captures;
  std::function<Result<StreamedFile>(std::string_view capture)> read_capture;
  std::function<Result<Bytes>(std::string_view capture, std::uint64_t offset, std::uint64_t length)>
      read_capture_part;
  std::function<Status(std::string_view capture)> release_capture;
  // The bytes reply to a page that does not take captures as files: read, then deleted.
  std::function<Result<Bytes>(const CaptureInfo& capture)> capture_bytes;
};

CommandFunctions native_commands();

// Matches a call against the command names, byte for byte, gathers its arguments and
// replies once with the function's result; an unknown name is left to the shell to refuse.
Dispatcher make_dispatcher(CommandFunctions functions);

}  // namespace korvane
