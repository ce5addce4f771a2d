#pragma once

#include <string>

#include "result/result.h"

namespace korvane::capture {

// Whether the tool can read the app's windows, or why not. In a Wayland session
// GTK's windows are X windows only when GDK_BACKEND names x11 first (the app sets it so unless
// the user chose otherwise); native Wayland windows hold no pixels X can read, and capture
// through the desktop portal is not built, so a still or movie of them would be black.
Result<Done> windows_within_reach();

// Whether the root window holds the screen's pixels, as ffmpeg's grab of it needs, or why not:
// under XWayland the root window holds no pixels, and ffmpeg would write a black movie.
Result<Done> root_within_reach(const std::string& display_name);

}  // namespace korvane::capture
