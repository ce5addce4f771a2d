/*
 * Opens X connections, readies the DAMAGE and XFIXES extensions, and provides a scoped guard that
 * swaps in an error handler that does nothing and then restores the earlier one.
 */
#include "x_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace korvane::capture {
namespace {

// Xlib ignores the handler's return value; because this handler does nothing, any X error leaves
// the process running.
int ignore_failure(Display*, XErrorEvent*) { return 0; }

}  // namespace

void ConnectionCloser::operator()(_XDisplay* display) const { XCloseDisplay(display); }

Result<XConnection> connect_to(const std::string& display_name) {
  XConnection connection(XOpenDisplay(display_name.c_str()));
  if (!connection) return Error{"no display: cannot open display " + display_name};
  return connection;
}

Result<int> start_damage_reports(Display* display) {
  int damage_event = 0, damage_error = 0, fixes_event = 0, fixes_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error) ||
      !XFixesQueryExtension(display, &fixes_event, &fixes_error))
    return Error{"the X server reports no changes (no DAMAGE or XFIXES extension)"};
  // Both must be asked for their versions before their requests may be used.
  int major = 0, minor = 0;
  // The versions read here are not kept; only the queries themselves matter.
  XDamageQueryVersion(display, &major, &minor);
  XFixesQueryVersion(display, &major, &minor);
  return damage_event;
}

// Each guard keeps the handler it displaced, so nested guards must end in the reverse order of
// their creation to put Xlib's own handler back.
IgnoredXErrors::IgnoredXErrors()
    : previous_(reinterpret_cast<void (*)()>(XSetErrorHandler(ignore_failure))) {}

IgnoredXErrors::~IgnoredXErrors() { XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_)); }

}  // namespace korvane::capture
