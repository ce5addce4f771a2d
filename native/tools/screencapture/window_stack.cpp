#include "window_stack.h"

#include <X11/Xlib.h>

namespace korvane::capture {
namespace {

class Walk {
 public:
  Walk(Display* display, const Box& area, bool watch)
      : display_(display), area_(area), watch_(watch) {}

  // Failed requests (a window just gone) say so by their replies; the caller ignores the
  // errors themselves.
  void children_of(::Window parent, std::int64_t left, std::int64_t top, const Box& clip) {
    if (watch_) XSelectInput(display_, parent, SubstructureNotifyMask);
    ::Window root = 0, parent_again = 0, *children = nullptr;
    unsigned count = 0;
    const bool listed = XQueryTree(display_, parent, &root, &parent_again, &children, &count);
    for (unsigned i = 0; listed && i < count; ++i) visit(children[i], left, top, clip);
    if (children) XFree(children);
  }

  std::vector<Layer> layers;

 private:
  void visit(::Window window, std::int64_t parent_left, std::int64_t parent_top, const Box& clip) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return;
    if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) return;
    const std::int64_t left = parent_left + attributes.x + attributes.border_width;
    const std::int64_t top = parent_top + attributes.y + attributes.border_width;
    const Box visible =
        Box{left, top, left + attributes.width, top + attributes.height}.within(clip);
    if (visible.within(area_).empty()) return;
    layers.push_back({window, left, top, visible, attributes.depth == 32});
    children_of(window, left, top, visible);
  }

  Display* display_;
  Box area_;
  bool watch_;
};

}  // namespace

std::vector<Layer> layers_over(Display* display, const Box& area, bool watch) {
  const int screen = DefaultScreen(display);
  const Box screen_box{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  Walk walk(display, area, watch);
  walk.children_of(DefaultRootWindow(display), 0, 0, screen_box);
  return std::move(walk.layers);
}

}  // namespace korvane::capture
