#include "screen_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "shared_memory.h"

namespace korvane::capture {

std::unique_ptr<ScreenImage> ScreenImage::grab(Display* display, const Rectangle& area) {
  std::unique_ptr<ScreenImage> grabbed(new ScreenImage);
  if (grabbed->grab_shared(display, area)) return grabbed;
  grabbed->release();
  grabbed->image_ = XGetImage(display, DefaultRootWindow(display), int(area.x), int(area.y),
                              unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap);
  if (!grabbed->image_) return nullptr;
  return grabbed;
}

// Shared memory spares the copy of the whole picture through the connection, which is most
// of the time a still takes.
bool ScreenImage::grab_shared(Display* display, const Rectangle& area) {
  const int screen = DefaultScreen(display);
  // Only the image's header here: its size tells how much memory to share.
  image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                           unsigned(DefaultDepth(display, screen)), ZPixmap, nullptr, nullptr,
                           unsigned(area.width), unsigned(area.height));
  if (!image_) return false;
  shared_ = SharedMemory::attach(display, std::size_t(image_->bytes_per_line) * image_->height);
  if (!shared_) return false;
  image_->data = shared_->memory();
  image_->obdata = static_cast<char*>(shared_->segment_info());
  return XShmGetImage(display, RootWindow(display, screen), image_, int(area.x), int(area.y),
                      AllPlanes);
}

bool ScreenImage::grab_again(Display* display, const Rectangle& area) {
  if (shared_)
    return XShmGetImage(display, DefaultRootWindow(display), image_, int(area.x), int(area.y),
                        AllPlanes);
  return XGetSubImage(display, DefaultRootWindow(display), int(area.x), int(area.y),
                      unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap, image_, 0,
                      0) != nullptr;
}

void ScreenImage::release() {
  // A shared picture's destroyer frees its header alone: the memory is the segment's.
  if (image_) XDestroyImage(image_);
  image_ = nullptr;
  shared_.reset();
}

ScreenImage::~ScreenImage() { release(); }

}  // namespace korvane::capture
