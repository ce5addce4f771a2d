#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "shell/bridge.h"
#include "shell/result.h"

namespace korvane {

class Shell;
struct Recording;

// The native commands the tester page may call through the bridge.
Status open_site(Shell& app, const std::string& url);
Result<Bytes> screenshot(Shell& app);
Status start_recording(Recording& state);
Result<Bytes> stop_recording(Recording& state);
Status pause_recording(Recording& state);
Status resume_recording(Recording& state);
// The site window's activity since the previous call, as a JSON array; [] without a site window.
Result<nlohmann::json> site_activity(Shell& app);

}  // namespace korvane
