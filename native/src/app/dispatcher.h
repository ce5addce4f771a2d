#pragma once

#include <functional>
#include <string>

#include "commands/captures/capture_files.h"
#include "commands/upload_capture.h"
#include "result/result.h"
#include "shell/bridge.h"

namespace korvane {

struct Recording;
struct UnsavedWork;

// The native functions behind the commands, each holding the state it works on; tests put
// their own in.
struct CommandFunctions {
  std::function<Result<nlohmann::json>(Shell& app, const std::string& url)> open_site;
  std::function<Result<CaptureInfo>(Shell& app)> screenshot;
  std::function<Status()> start_recording;
  std::function<Result<CaptureInfo>()> stop_recording;
  std::function<Status()> pause_recording;
  std::function<Status()> resume_recording;
  std::function<Result<nlohmann::json>()> recording_state;
  std::function<Status(std::string question)> set_unsaved_work;
  std::function<Result<nlohmann::json>(Shell& app)> site_activity;
  std::function<Result<nlohmann::json>(Shell& app)> site_load;
  std::function<Status(Shell& app, const std::string& address)> open_in_browser;
  std::function<Result<nlohmann::json>(Shell& app)> site_engines;
  std::function<Result<nlohmann::json>(Shell& app, const std::string& engine)> choose_site_engine;
  std::function<Result<nlohmann::json>()> leftover_captures;
  std::function<Result<PageFile>(std::string_view capture)> read_capture;
  std::function<Status(std::string_view capture)> release_capture;
  std::function<Result<nlohmann::json>(const UploadRequest& request)> upload_capture;
  std::function<Result<nlohmann::json>(const std::string& upload)> upload_status;
};

// The real commands; the recording ones work on `recording`, the upload ones on `uploads`,
// set_unsaved_work on `unsaved`, all of which must outlive them.
CommandFunctions native_commands(Recording& recording, CaptureUploads& uploads,
                                 UnsavedWork& unsaved);

// Matches a call against the command names, byte for byte, gathers its arguments and
// replies once with the function's result; an unknown name is left to the shell to refuse.
Dispatcher make_dispatcher(CommandFunctions functions);

}  // namespace korvane
