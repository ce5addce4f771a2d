/*
 * Draws test windows straight through Xlib on a connection of the object's own. Creating,
 * recolouring and moving the pointer each end in XSync, so the X server has acted on the request
 * before the call returns and a capture taken next sees the result.
 */
#include "coloured_windows.h"

#include <X11/Xlib.h>

namespace korvane::testing {

// XOpenDisplay(nullptr) reads $DISPLAY; when it fails display_ stays null, which open() reports
// and the destructor skips.
ColouredWindows::ColouredWindows() : display_(XOpenDisplay(nullptr)) {}

ColouredWindows::~ColouredWindows() {
  if (display_) XCloseDisplay(display_);
}

namespace {

// The pixel value in the 24-bit true-colour visual that Xvfb gives the tests.
unsigned long pixel_of(Rgb colour) {
  // Red in bits 16 to 23, green in 8 to 15, blue in 0 to 7; e.g. Rgb{255, 128, 0} gives 0xFF8000.
  return unsigned(colour.red) << 16 | unsigned(colour.green) << 8 | colour.blue;
}

}  // namespace

unsigned long ColouredWindows::add(int x, int y, unsigned width, unsigned height, Rgb colour) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = pixel_of(colour);
  ::Window window =
      XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(display_, window);
  // Waits until the server has handled both the create and the map.
  XSync(display_, False);
  return window;
}

void ColouredWindows::recolour(unsigned long window, Rgb colour) {
  XSetWindowBackground(display_, window, pixel_of(colour));
  // Setting the background alone does not repaint; clearing the window fills it with the new
  // background.
  XClearWindow(display_, window);
  XSync(display_, False);
}

void ColouredWindows::put_pointer(int x, int y) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

}  // namespace korvane::testing
