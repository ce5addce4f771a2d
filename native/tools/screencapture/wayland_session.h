#pragma once

#include <optional>
#include <string>

namespace korvane::capture {

// Why the tool cannot read the app's windows, or nothing when it can. In a Wayland session
// GTK's windows are X windows only when GDK_BACKEND names x11 first (the app sets it so unless
// the user chose otherwise); native Wayland windows hold no pixels X can read, and capture
// through the desktop portal is not built, so a still or movie of them would be black.
std::optional<std::string> windows_out_of_reach();

// Why ffmpeg's grab of the root window would record nothing, or nothing when it can record:
// under XWayland the root window holds no pixels, and ffmpeg would write a black movie.
std::optional<std::string> root_out_of_reach(const std::string& display_name);

}  // namespace korvane::capture
