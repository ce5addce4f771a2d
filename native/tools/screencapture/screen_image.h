#pragma once

#include <memory>

#include "request.h"

struct _XDisplay;
struct _XImage;

namespace korvane::capture {

class SharedMemory;

// The pixels of an area of the root window, as the X server holds them, in memory shared with
// the server where it can share memory with us.
class ScreenImage {
 public:
  // Nothing when the server gives no picture of the area.
  static std::unique_ptr<ScreenImage> grab(_XDisplay* display, const Rectangle& area);
  ~ScreenImage();
  ScreenImage(const ScreenImage&) = delete;
  ScreenImage& operator=(const ScreenImage&) = delete;
  _XImage* image() const { return image_; }
  // Reads the same area again into this picture, for a recorder that takes many; false when
  // the server gives no picture of it now.
  bool grab_again(_XDisplay* display, const Rectangle& area);

 private:
  ScreenImage() = default;
  bool grab_shared(_XDisplay* display, const Rectangle& area);
  void release();
  _XImage* image_ = nullptr;
  std::unique_ptr<SharedMemory> shared_;  // set while the picture lies in shared memory
};

}  // namespace korvane::capture
