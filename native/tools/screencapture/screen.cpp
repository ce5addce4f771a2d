#include "screen.h"

#include <X11/Xlib.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace korvane::capture {
namespace {

// The app's windows are GTK's, scaled by GDK_SCALE alone on X11. Xft.dpi is deliberately
// not read: GTK 3 scales fonts by it, not windows, so it would misplace the rectangle.
double window_scale() {
  const char* text = std::getenv("GDK_SCALE");
  if (!text) return 1.0;
  std::string_view value = text;
  int scale = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), scale);
  if (error != std::errc{} || end != value.data() + value.size() || scale < 1) return 1.0;
  return scale;
}

}  // namespace

std::variant<Screen, std::string> open_screen() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return std::string("no display: DISPLAY is not set");
  Display* display = XOpenDisplay(name);
  if (!display) return "no display: cannot open display " + std::string(name);
  int screen = DefaultScreen(display);
  Screen found{name, DisplayWidth(display, screen), DisplayHeight(display, screen),
               window_scale()};
  XCloseDisplay(display);
  return found;
}

}  // namespace korvane::capture
