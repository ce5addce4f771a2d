#include "coloured_windows.h"

#include <X11/Xlib.h>

namespace korvane::testing {

ColouredWindows::ColouredWindows() : display_(XOpenDisplay(nullptr)) {}

ColouredWindows::~ColouredWindows() {
  if (display_) XCloseDisplay(display_);
}

// The pixel value assumes the 24-bit true-colour visual that Xvfb gives the tests.
void ColouredWindows::add(int x, int y, unsigned width, unsigned height, Rgb colour) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel =
      unsigned(colour.red) << 16 | unsigned(colour.green) << 8 | colour.blue;
  ::Window window =
      XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(display_, window);
  XSync(display_, False);
}

void ColouredWindows::put_pointer(int x, int y) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

}  // namespace korvane::testing
