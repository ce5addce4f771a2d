#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "commands/capture_files.h"
#include "shell/bridge.h"
#include "shell/result.h"

namespace korvane {

class Shell;
struct Recording;

// The native commands the tester page may call through the bridge.
// Opens the site window (or loads the address in it) and puts it and the main window side by
// side: null, or {"placement": "refused"} when the window manager kept either elsewhere.
Result<nlohmann::json> open_site(Shell& app, const std::string& url);
// A screenshot and a recording each leave a capture in the capture folder (capture_files.h).
Result<CaptureInfo> screenshot(Shell& app);
Status start_recording(Recording& state);
Result<CaptureInfo> stop_recording(Recording& state);
Status pause_recording(Recording& state);
Status resume_recording(Recording& state);
// The captures a run before this one left (a kill, a crash), for the page to take again; not
// the movie being recorded.
Result<nlohmann::json> leftover_captures(Recording& state);
// The site window's activity since the previous call, as a JSON array; [] without a site window.
Result<nlohmann::json> site_activity(Shell& app);
// The browsers that can show the site here and the chosen one: {"engines": [...], "chosen"}.
Result<nlohmann::json> site_engines(Shell& app);
// Shows the site in `engine` from now on, and again where it was if it was open (open_site's
// answer then).
Result<nlohmann::json> choose_site_engine(Shell& app, const std::string& engine);

}  // namespace korvane
