#include "wayland_session.h"

#include <cstdlib>
#include <string_view>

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

}  // namespace korvane::capture
