#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/captures/capture_files.h"
#include "result/result.h"
#include "shell/bridge.h"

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
// Where the recording stands, for a page loaded again while it runs: {"running", "paused",
// "seconds"}, seconds being how far into the movie it is (paused time left out).
Result<nlohmann::json> recording_state(Recording& state);
// The captures a run before this one left (a kill, a crash), for the page to take again; not
// the movie being recorded.
Result<nlohmann::json> leftover_captures(Recording& state);
// The capture's file for the page to take, once it is known to be a plain file and no link.
Result<PageFile> read_capture(std::string_view id);
// Deletes the capture once the page's own copy is safe.
Status release_capture(std::string_view id);
// The site window's activity since the previous call, as a JSON array; [] without a site window.
Result<nlohmann::json> site_activity(Shell& app);
// Whether the site window's page is still loading, {"loading"}: the page tells the tester of a
// site that is slow to answer. False without a site window.
Result<nlohmann::json> site_load(Shell& app);
// Opens an http or https address in the tester's browser (a new issue in the team's tracker).
Status open_in_browser(Shell& app, const std::string& address);
// The browsers that can show the site here and the chosen one: {"engines": [...], "chosen"}.
Result<nlohmann::json> site_engines(Shell& app);
// Shows the site in `engine` from now on, and again where it was if it was open (open_site's
// answer then).
Result<nlohmann::json> choose_site_engine(Shell& app, const std::string& engine);

}  // namespace korvane
