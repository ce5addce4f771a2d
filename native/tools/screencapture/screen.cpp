#include "screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "wayland_session.h"
#include "x_connection.h"
#include "xsettings.h"

namespace korvane::capture {
namespace {

// A scale that cannot be a window's is read as none, as GTK does with a zero.
double usable(long scale) { return scale >= 1 ? double(scale) : 1.0; }

// The desktop's scale as its XSETTINGS manager announces it, if one runs and says.
std::optional<std::int32_t> announced_scale(Display* display, int screen) {
  const std::string selection = "_XSETTINGS_S" + std::to_string(screen);
  ::Window manager = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (manager == None) return std::nullopt;
  const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // The manager may be gone between the two requests; Xlib then reports an error we ignore.
  auto ignore = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int got = XGetWindowProperty(display, manager, settings, 0, 64 * 1024, False, settings,
                                     &type, &format, &count, &left, &data);
  XSync(display, False);
  XSetErrorHandler(ignore);
  std::optional<std::int32_t> scale;
  if (got == Success && data && type == settings && format == 8)
    scale = xsettings_integer({data, count}, "Gdk/WindowScalingFactor");
  if (data) XFree(data);
  return scale;
}

// The scale GTK gives the app's windows on X11: GDK_SCALE when set, read as GTK reads it, else
// the desktop's XSETTINGS value. Xft.dpi is deliberately not read: GTK 3 scales fonts by it,
// not windows, so it would misplace the rectangle.
double window_scale(Display* display, int screen) {
  if (const char* text = std::getenv("GDK_SCALE")) return usable(std::atol(text));
  return usable(announced_scale(display, screen).value_or(1));
}

}  // namespace

Result<Screen> open_screen() {
  if (auto reachable = windows_within_reach(); !reachable) return reachable.error();
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return Error{"no display: DISPLAY is not set"};
  auto connected = connect_to(name);
  if (!connected) return connected.error();
  Display* display = connected.value().get();
  int screen = DefaultScreen(display);
  return Screen{name, DisplayWidth(display, screen), DisplayHeight(display, screen),
                window_scale(display, screen)};
}

}  // namespace korvane::capture
