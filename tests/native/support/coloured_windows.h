#pragma once

#include "png_pixels.h"

struct _XDisplay;

namespace korvane::testing {

// Windows of flat colour on $DISPLAY, where a capture must find them. They are override-
// redirect, so they stand exactly where they are put, and the X server paints them itself.
// They go when this object does.
class ColouredWindows {
 public:
  ColouredWindows();
  ~ColouredWindows();
  ColouredWindows(const ColouredWindows&) = delete;
  ColouredWindows& operator=(const ColouredWindows&) = delete;
  bool open() const { return display_ != nullptr; }
  // Shown before this returns; gives the window's id.
  unsigned long add(int x, int y, unsigned width, unsigned height, Rgb colour);
  // The window painted anew in another colour, before this returns.
  void recolour(unsigned long window, Rgb colour);
  // Moves the pointer there, on the screen, before this returns.
  void put_pointer(int x, int y);

 private:
  _XDisplay* display_;
};

}  // namespace korvane::testing
