/*
 * Checks, before any capture, whether X can read the pixels the tool needs, and otherwise gives a
 * one-line reason. windows_within_reach only looks at the environment, while root_within_reach
 * connects to the named display to test its root window.
 */
#include "wayland_session.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string_view>

#include "window_pixels.h"
#include "x_connection.h"

namespace korvane::capture {

Result<Done> windows_within_reach() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Without a Wayland display, the session is taken to be plain X.
  if (!wayland || !*wayland) return success();
  const char* backends = std::getenv("GDK_BACKEND");
  const std::string_view chosen = backends ? backends : "";
  // Only the first backend listed counts: "x11,wayland" passes, while "wayland,x11" or an unset
  // GDK_BACKEND fails.
  if (chosen.substr(0, chosen.find(',')) == "x11") return success();
  const std::string setting =
      backends ? "GDK_BACKEND=" + std::string(chosen) : std::string("GDK_BACKEND unset");
  return Error{"the windows are native Wayland windows (" + setting +
               "), whose pixels X cannot read; capture through the desktop portal is not built"};
}

Result<Done> root_within_reach(const std::string& display_name) {
  auto connected = connect_to(display_name);
  if (!connected) return connected.error();
  if (root_window_has_pixels(connected.value().get())) return success();
  return Error{
      "the X server keeps no picture of the screen (XWayland), so ffmpeg would record black; "
      "movies are not built there"};
}

}  // namespace korvane::capture
