#include "screen_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace korvane::capture {

struct ScreenImage::Segment {
  XShmSegmentInfo info{};
};

namespace {

bool failed_request = false;

int note_failure(Display*, XErrorEvent*) {
  failed_request = true;
  return 0;
}

// Whether the server could attach the segment: it cannot when it runs on another machine, and
// says so only by an error, which must not end the tool.
bool attach(Display* display, XShmSegmentInfo& info) {
  failed_request = false;
  auto previous = XSetErrorHandler(note_failure);
  XShmAttach(display, &info);
  XSync(display, False);
  XSetErrorHandler(previous);
  return !failed_request;
}

}  // namespace

std::unique_ptr<ScreenImage> ScreenImage::grab(Display* display, const Rectangle& area) {
  std::unique_ptr<ScreenImage> grabbed(new ScreenImage);
  if (XShmQueryExtension(display) && grabbed->grab_shared(display, area)) return grabbed;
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
  segment_ = std::make_unique<Segment>();
  XShmSegmentInfo& info = segment_->info;
  image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                           unsigned(DefaultDepth(display, screen)), ZPixmap, nullptr, &info,
                           unsigned(area.width), unsigned(area.height));
  if (!image_) return false;
  info.shmid =
      shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
  if (info.shmid < 0) return false;
  void* memory = shmat(info.shmid, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(info.shmid, IPC_RMID, nullptr);
    return false;
  }
  info.shmaddr = image_->data = static_cast<char*>(memory);
  info.readOnly = False;
  const bool attached = attach(display, info);
  // Gone with the last detach, so no segment outlives the tool, however it ends.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (!attached) return false;
  shared_with_ = display;
  return XShmGetImage(display, RootWindow(display, screen), image_, int(area.x), int(area.y),
                      AllPlanes);
}

bool ScreenImage::grab_again(Display* display, const Rectangle& area) {
  if (shared_with_)
    return XShmGetImage(display, DefaultRootWindow(display), image_, int(area.x), int(area.y),
                        AllPlanes);
  return XGetSubImage(display, DefaultRootWindow(display), int(area.x), int(area.y),
                      unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap, image_, 0,
                      0) != nullptr;
}

void ScreenImage::release() {
  if (shared_with_) XShmDetach(shared_with_, &segment_->info);
  if (segment_ && segment_->info.shmaddr) {
    shmdt(segment_->info.shmaddr);
    image_->data = nullptr;  // not Xlib's to free
  }
  if (image_) XDestroyImage(image_);
  image_ = nullptr;
  shared_with_ = nullptr;
  segment_.reset();
}

ScreenImage::~ScreenImage() { release(); }

}  // namespace korvane::capture
