#pragma once

#include <memory>
#include <string>

#include "shell/result.h"

struct _XDisplay;

namespace korvane::capture {

struct ConnectionCloser {
  void operator()(_XDisplay* display) const;
};

// A connection to an X server, closed when it goes.
using XConnection = std::unique_ptr<_XDisplay, ConnectionCloser>;

// The connection to the named display, or the one-line reason there is none.
Result<XConnection> connect_to(const std::string& display_name);

}  // namespace korvane::capture
