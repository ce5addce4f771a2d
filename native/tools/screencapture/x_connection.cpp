#include "x_connection.h"

#include <X11/Xlib.h>

namespace korvane::capture {

void ConnectionCloser::operator()(_XDisplay* display) const { XCloseDisplay(display); }

std::variant<XConnection, std::string> connect_to(const std::string& display_name) {
  XConnection connection(XOpenDisplay(display_name.c_str()));
  if (!connection) return "no display: cannot open display " + display_name;
  return connection;
}

}  // namespace korvane::capture
