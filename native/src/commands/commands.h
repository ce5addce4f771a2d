#pragma once

#include <string>

#include "shell/bridge.h"
#include "shell/result.h"

namespace korvane {

class Shell;
struct Recording;

// The four native commands the tester page may call through the bridge.
Status open_site(Shell& app, const std::string& url);
Result<Bytes> screenshot(Shell& app);
Status start_recording(Recording& state);
Result<Bytes> stop_recording(Recording& state);

}  // namespace korvane
