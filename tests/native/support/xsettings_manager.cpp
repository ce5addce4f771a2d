/*
 * Builds the bytes of an _XSETTINGS_SETTINGS property holding one integer setting, and publishes
 * them from a hidden window. That window owns the _XSETTINGS_S0 selection, which is where clients
 * look for screen 0's settings manager. The setting is there only while the connection opened in
 * the constructor stays open.
 */
#include "xsettings_manager.h"

#include <X11/Xlib.h>

#include <cstring>

namespace korvane::testing {
namespace {

// Writes the low `width` bytes of value, most significant first when big_endian; e.g. 7 in 4 bytes
// little-endian is 07 00 00 00.
void put(std::vector<std::uint8_t>& out, std::uint32_t value, int width, bool big_endian) {
  for (int i = 0; i < width; ++i) {
    const int shift = 8 * (big_endian ? width - 1 - i : i);
    out.push_back(std::uint8_t(value >> shift));
  }
}

}  // namespace

std::vector<std::uint8_t> xsettings_with_integer(const char* name, std::int32_t value,
                                                 bool big_endian) {
  // The first byte gives the byte order, 1 for most significant first, and is followed by three
  // unused bytes.
  std::vector<std::uint8_t> out{std::uint8_t(big_endian ? 1 : 0), 0, 0, 0};
  put(out, 7, 4, big_endian);  // serial
  put(out, 1, 4, big_endian);  // one setting
  const std::size_t length = std::strlen(name);
  out.insert(out.end(), {0, 0});  // an integer, unused byte
  put(out, std::uint32_t(length), 2, big_endian);
  out.insert(out.end(), name, name + length);
  // Pads the name to a multiple of 4 bytes; "Gdk/WindowScalingFactor" has 23 bytes, so it gets one
  // zero byte.
  out.resize(out.size() + (4 - length % 4) % 4, 0);
  put(out, 7, 4, big_endian);  // last change
  // A negative value goes out as its two's-complement bits.
  put(out, std::uint32_t(value), 4, big_endian);
  return out;
}

XSettingsManager::XSettingsManager(int scale) : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  ::Window root = DefaultRootWindow(display_);
  ::Window owner = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom settings = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
  auto bytes = xsettings_with_integer("Gdk/WindowScalingFactor", scale);
  XChangeProperty(display_, owner, settings, settings, 8, PropModeReplace, bytes.data(),
                  int(bytes.size()));
  const Atom selection = XInternAtom(display_, "_XSETTINGS_S0", False);
  // Ownership lasts as long as this connection: closing it in the destructor drops the selection
  // and the window with it.
  XSetSelectionOwner(display_, selection, owner, CurrentTime);
  XSync(display_, False);
}

XSettingsManager::~XSettingsManager() {
  if (display_) XCloseDisplay(display_);
}

}  // namespace korvane::testing
