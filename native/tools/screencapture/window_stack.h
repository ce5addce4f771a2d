#pragma once

#include <X11/X.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "request.h"

struct _XDisplay;

namespace korvane::capture {

// A part of the screen by its edges, in screen pixels.
struct Box {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  Box within(const Box& other) const {
    return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
            std::min(bottom, other.bottom)};
  }
  bool holds(const Box& other) const {
    return left <= other.left && top <= other.top && right >= other.right && bottom >= other.bottom;
  }
  bool operator==(const Box&) const = default;
};

inline Box box_of(const Rectangle& area) {
  return {area.x, area.y, area.x + area.width, area.y + area.height};
}

// A window as the screen shows it: its origin, the part of it that shows (clipped to its
// parents and the screen) and whether its pixels carry alpha (depth 32), in screen pixels.
struct Layer {
  Window window = None;
  std::int64_t left = 0, top = 0;
  Box visible;
  bool alpha = false;
  bool operator==(const Layer&) const = default;
};

// The viewable windows whose visible part meets `area`, in the order the screen paints them:
// parents before their children, siblings bottom to top. With `watch`, every window whose
// children are listed reports changes among them (SubstructureNotify: windows made, gone,
// mapped, unmapped, moved, resized, restacked), asked for before they are listed, so that no
// change after the listing goes unreported. Windows that go meanwhile are left out.
std::vector<Layer> layers_over(_XDisplay* display, const Box& area, bool watch);

}  // namespace korvane::capture
