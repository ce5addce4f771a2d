// The recorder's pictures where the root window holds none (XWayland): the windows over the
// area put together afresh for each frame, passed on only where they differ from the last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "frame_source.h"
#include "window_pixels.h"
#include "x_connection.h"

namespace korvane::capture {
namespace {

// A window that goes while it is read fails that frame only; Xlib's own handler would end
// the tool with the movie unfinished.
int ignore_failure(Display*, XErrorEvent*) { return 0; }

class WindowFrames final : public FrameSource {
 public:
  WindowFrames(XConnection display, const Rectangle& area)
      : display_(std::move(display)), area_(area) {
    previous_handler_ = XSetErrorHandler(ignore_failure);
  }
  ~WindowFrames() override { XSetErrorHandler(previous_handler_); }

  // The first picture, or why there is none the recorder can read.
  Result<Done> take_first() {
    auto composed = WindowPixels::compose(display_.get(), area_);
    if (!composed) return Error{"no window of the area could be read"};
    const XImage& image = *composed->image();
    stride_ = image.bytes_per_line;
    held_.assign(image.data, image.data + std::size_t(stride_) * image.height);
    picture_ = {
        held_.data(), stride_, image.width, image.height, {0, 0, image.width, image.height}};
    return success();
  }

  const Picture* changed_picture() override {
    if (!first_given_) {
      first_given_ = true;
      return &picture_;
    }
    auto composed = WindowPixels::compose(display_.get(), area_);
    if (!composed || composed->image()->bytes_per_line != stride_) return nullptr;
    const auto* now = reinterpret_cast<const std::uint8_t*>(composed->image()->data);
    // Rows are compared, not pixels: the converter takes whole rows anyway.
    int top = -1, bottom = -1;
    for (int row = 0; row < picture_.height; ++row) {
      const std::size_t offset = std::size_t(row) * stride_;
      if (std::memcmp(now + offset, held_.data() + offset, std::size_t(stride_)) == 0) continue;
      if (top < 0) top = row;
      bottom = row + 1;
    }
    if (top < 0) return nullptr;
    std::memcpy(held_.data() + std::size_t(top) * stride_, now + std::size_t(top) * stride_,
                std::size_t(bottom - top) * stride_);
    picture_.changed = {0, top, picture_.width, bottom - top};
    return &picture_;
  }

 private:
  XConnection display_;
  Rectangle area_;
  int (*previous_handler_)(Display*, XErrorEvent*) = nullptr;
  int stride_ = 0;
  std::vector<std::uint8_t> held_;
  Picture picture_;
  bool first_given_ = false;
};

}  // namespace

Result<std::unique_ptr<FrameSource>> open_window_frames(const Screen& screen,
                                                        const Rectangle& area) {
  auto connected = connect_to(screen.display_name);
  if (!connected) return connected.error();
  auto frames = std::make_unique<WindowFrames>(std::move(connected).value(), area);
  if (auto taken = frames->take_first(); !taken) return taken.error();
  return std::unique_ptr<FrameSource>(std::move(frames));
}

}  // namespace korvane::capture
