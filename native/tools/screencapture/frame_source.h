#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "request.h"
#include "result/result.h"
#include "screen.h"

namespace korvane::capture {

// A picture of the recorded area: 32-bit pixels, blue, green, red and one unused byte in that
// order in memory, rows `stride` bytes apart. Valid until the next call on its source.
struct Picture {
  const std::uint8_t* pixels = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  // The part, in the picture's own pixels, that may differ from the picture given before; all
  // of it for the first.
  Rectangle changed;
};

// Where the recorder gets its pictures from, so that another display server can supply them.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The area as it shows now if that may differ from the last picture given; nothing when it
  // shows the same. The first call always gives one.
  virtual const Picture* changed_picture() = 0;
};

// The area of an X screen, read again only when the server reports damage in it or, with
// `show_pointer`, when the pointer moves or changes shape; the pointer is drawn in then.
Result<std::unique_ptr<FrameSource>> open_x11_frames(const Screen& screen, const Rectangle& area,
                                                     bool show_pointer);

// Where the root window holds nothing (XWayland): the windows over the area put together
// afresh for each frame (window_pixels.h), the rows that differ from the last picture marked
// as changed. The pointer is not drawn: the compositor draws it, not X.
Result<std::unique_ptr<FrameSource>> open_window_frames(const Screen& screen,
                                                        const Rectangle& area);

}  // namespace korvane::capture
