#include "window_reader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "shared_memory.h"

namespace korvane::capture {

void WindowReader::ImageDestroyer::operator()(XImage* image) const { XDestroyImage(image); }

WindowReader::WindowReader(Display* display, std::size_t largest_part)
    : display_(display),
      largest_part_(largest_part),
      shared_(SharedMemory::attach(display, largest_part * 4)) {}

WindowReader::~WindowReader() = default;

XImage* WindowReader::read(Window window, const Box& part) {
  last_.reset();
  const auto width = unsigned(part.right - part.left), height = unsigned(part.bottom - part.top);
  const int x = int(part.left), y = int(part.top);
  if (!shared_ || std::size_t(width) * height > largest_part_) {
    last_.reset(XGetImage(display_, window, x, y, width, height, AllPlanes, ZPixmap));
    return last_.get();
  }
  // A header over the shared memory, the part's size; the server writes the pixels there in
  // the window's own format, at 32 bits a pixel for depths 24 and 32 alike.
  const int screen = DefaultScreen(display_);
  last_.reset(XShmCreateImage(
      display_, DefaultVisual(display_, screen), unsigned(DefaultDepth(display_, screen)), ZPixmap,
      shared_->memory(), static_cast<XShmSegmentInfo*>(shared_->segment_info()), width, height));
  if (!last_ || !XShmGetImage(display_, window, last_.get(), x, y, AllPlanes)) last_.reset();
  return last_.get();
}

}  // namespace korvane::capture
