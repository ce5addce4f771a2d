#include "x_connection.h"

#include <X11/Xlib.h>

namespace korvane::capture {

void ConnectionCloser::operator()(_XDisplay* display) const { XCloseDisplay(display); }

Result<XConnection> connect_to(const std::string& display_name) {
  XConnection connection(XOpenDisplay(display_name.c_str()));
  if (!connection) return Error{"no display: cannot open display " + display_name};
  return connection;
}

}  // namespace korvane::capture
