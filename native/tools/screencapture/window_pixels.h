#pragma once

#include <memory>

#include "request.h"

struct _XDisplay;
struct _XImage;

namespace korvane::capture {

// Whether the root window holds the screen's pixels. A rootless X server under a Wayland
// compositor (XWayland) keeps none there: the compositor draws the screen, and each top-level
// X window holds only its own pixels.
bool root_window_has_pixels(_XDisplay* display);

// An area of the screen put together from the pixels of the X windows that cover it, each read
// from the window itself, in stacking order; parts no window covers stay black. For a server
// whose root window holds nothing; each call reads the windows afresh, so it serves as a
// movie's frame source as well as a still's.
class WindowPixels {
 public:
  // Nothing when no window covers any of the area, or a window's pixels are laid out in a way
  // the tool does not read (other than 32 bits per pixel in this machine's byte order).
  static std::unique_ptr<WindowPixels> compose(_XDisplay* display, const Rectangle& area);
  ~WindowPixels();
  WindowPixels(const WindowPixels&) = delete;
  WindowPixels& operator=(const WindowPixels&) = delete;
  _XImage* image() const { return image_; }

 private:
  explicit WindowPixels(_XImage* image) : image_(image) {}
  _XImage* image_;
};

}  // namespace korvane::capture
