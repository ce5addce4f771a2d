// A window that paints itself anew in another flat colour 60 times a second, faster than the
// recorder's frame rate, whatever a browser would manage to draw: what the recorder benchmark
// sets a recorder's own pace by. Until killed.
//   painter <x> <y> <width> <height>      (on $DISPLAY)
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: painter <x> <y> <width> <height>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "painter: cannot open the display\n");
    return 1;
  }
  // Override-redirect: where it is put, over the app's windows, with no window manager asked.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window window =
      XCreateWindow(display, DefaultRootWindow(display), std::atoi(argv[1]), std::atoi(argv[2]),
                    unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(display, window);
  for (unsigned long frame = 0;; ++frame) {
    XSetWindowBackground(display, window, (frame * 0x0a1b2c) & 0xffffff);
    XClearWindow(display, window);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / 60));
  }
}
