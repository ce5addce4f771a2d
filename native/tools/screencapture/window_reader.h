#pragma once

#include <X11/X.h>

#include <cstddef>
#include <memory>

#include "window_stack.h"

struct _XDisplay;
struct _XImage;

namespace korvane::capture {

class SharedMemory;

// Reads parts of windows: through memory shared with the X server where it offers that, else
// through the connection.
class WindowReader {
 public:
  // For parts of at most `largest_part` pixels.
  WindowReader(_XDisplay* display, std::size_t largest_part);
  ~WindowReader();
  WindowReader(const WindowReader&) = delete;
  WindowReader& operator=(const WindowReader&) = delete;

  // `part` of the window, in the window's own pixels; nothing when the server gives none (the
  // window gone or unmapped meanwhile). Valid until the next read.
  _XImage* read(Window window, const Box& part);

 private:
  struct ImageDestroyer {
    void operator()(_XImage* image) const;
  };
  _XDisplay* display_;
  std::size_t largest_part_;
  std::unique_ptr<SharedMemory> shared_;
  std::unique_ptr<_XImage, ImageDestroyer> last_;
};

}  // namespace korvane::capture
