#pragma once

#include <cstddef>
#include <memory>

struct _XDisplay;

namespace korvane::capture {

// Memory the X server writes pictures into for us (MIT-SHM), which spares the copy of every
// pixel through the connection. Removed as soon as the server has attached it, so no segment
// outlives the tool, however it ends.
class SharedMemory {
 public:
  // A segment of `bytes`, attached by the server; nothing where it cannot share memory with
  // us (no MIT-SHM, or a server on another machine).
  static std::unique_ptr<SharedMemory> attach(_XDisplay* display, std::size_t bytes);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  char* memory() const;
  // Xlib's XShmSegmentInfo of the segment, for XShmCreateImage.
  void* segment_info() const;

 private:
  SharedMemory() = default;
  _XDisplay* attached_to_ = nullptr;
  struct Segment;
  std::unique_ptr<Segment> segment_;
};

}  // namespace korvane::capture
