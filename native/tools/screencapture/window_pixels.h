#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "request.h"
#include "window_stack.h"

struct _XDisplay;
struct _XImage;

namespace korvane::capture {

class WindowReader;

// Whether the root window holds the screen's pixels. A rootless X server under a Wayland
// compositor (XWayland) keeps none there: the compositor draws the screen, and each top-level
// X window holds only its own pixels.
bool root_window_has_pixels(_XDisplay* display);

// A picture of `area` of the screen: 32-bit pixels in this machine's byte order, rows
// `stride` pixels apart, its colour channels where the masks say (the default visual's).
struct Canvas {
  std::uint32_t* pixels = nullptr;
  std::int64_t stride = 0;
  Box area;
  unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;
};

struct Painted {
  bool covered = false;     // some window lies over the box
  bool unreadable = false;  // a window's pixels are in a layout the tool does not read
};

// Paints `box` of the canvas afresh from the windows' own pixels: black, then the part of each
// layer over it, in order, each read by `reader`; one with alpha (a frame with its shadow) is
// laid over what is beneath. A part that a later opaque layer hides whole is not read.
Painted paint(WindowReader& reader, const std::vector<Layer>& layers, const Box& box,
              Canvas& canvas);

// An area of the screen put together from the pixels of the X windows that cover it (above),
// for a still where the root window holds nothing.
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
