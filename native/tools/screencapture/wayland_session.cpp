#include "wayland_session.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string_view>

#include "window_pixels.h"
#include "x_connection.h"

namespace korvane::capture {

std::optional<std::string> windows_out_of_reach() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland) return std::nullopt;
  const char* backends = std::getenv("GDK_BACKEND");
  const std::string_view chosen = backends ? backends : "";
  if (chosen.substr(0, chosen.find(',')) == "x11") return std::nullopt;
  const std::string setting =
      backends ? "GDK_BACKEND=" + std::string(chosen) : std::string("GDK_BACKEND unset");
  return "the windows are native Wayland windows (" + setting +
         "), whose pixels X cannot read; capture through the desktop portal is not built";
}

std::optional<std::string> root_out_of_reach(const std::string& display_name) {
  auto connected = connect_to(display_name);
  if (auto* reason = std::get_if<std::string>(&connected)) return *reason;
  if (root_window_has_pixels(std::get<XConnection>(connected).get())) return std::nullopt;
  return "the X server keeps no picture of the screen (XWayland), so ffmpeg would record "
         "black; movies are not built there";
}

}  // namespace korvane::capture
