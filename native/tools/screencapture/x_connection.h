#pragma once

#include <memory>
#include <string>

#include "result/result.h"

struct _XDisplay;

namespace korvane::capture {

struct ConnectionCloser {
  void operator()(_XDisplay* display) const;
};

// A connection to an X server, closed when it goes.
using XConnection = std::unique_ptr<_XDisplay, ConnectionCloser>;

// The connection to the named display, or the one-line reason there is none.
Result<XConnection> connect_to(const std::string& display_name);

// The first event number of the DAMAGE extension, once it and XFIXES (whose regions carry the
// damage) are ready for use, or why the server reports no changes.
Result<int> start_damage_reports(_XDisplay* display);

// While one lives, a failed request leaves the tool running: windows come and go while the
// tool reads them, and the area may go off a screen made smaller; Xlib's own handler would end
// the tool, a movie unfinished. A request with a reply says by it that it failed.
class IgnoredXErrors {
 public:
  IgnoredXErrors();
  ~IgnoredXErrors();
  IgnoredXErrors(const IgnoredXErrors&) = delete;
  IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

 private:
  void (*previous_)() = nullptr;  // Xlib's XErrorHandler, whose event type has no forward name
};

}  // namespace korvane::capture
