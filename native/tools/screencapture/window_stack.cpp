#include "window_stack.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

namespace korvane::capture {
namespace {

class Walk {
 public:
  Walk(Display* display, const Box& area, bool watch)
      : display_(display),
        area_(area),
        watch_(watch),
        frame_extents_(XInternAtom(display, "_NET_FRAME_EXTENTS", False)) {}

  // Failed requests (a window just gone) say so by their replies; the caller ignores the
  // errors themselves.
  void children_of(::Window parent, std::int64_t left, std::int64_t top, const Box& clip) {
    if (watch_) XSelectInput(display_, parent, SubstructureNotifyMask);
    ::Window root = 0, parent_again = 0, *children = nullptr;
    unsigned count = 0;
    const bool listed = XQueryTree(display_, parent, &root, &parent_again, &children, &count);
    const bool top_level = parent == DefaultRootWindow(display_);
    for (unsigned i = 0; listed && i < count; ++i) visit(children[i], left, top, clip, top_level);
    if (children) XFree(children);
  }

  std::vector<Layer> layers;

 private:
  void visit(::Window window, std::int64_t parent_left, std::int64_t parent_top, const Box& clip,
             bool top_level) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return;
    if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) return;
    const std::int64_t left = parent_left + attributes.x + attributes.border_width;
    const std::int64_t top = parent_top + attributes.y + attributes.border_width;
    Box visible = Box{left, top, left + attributes.width, top + attributes.height}.within(clip);
    if (visible.within(area_).empty()) return;
    if (top_level) visible = visible.within(shown_part_of_frame(window, left, top));
    if (visible.within(area_).empty()) return;
    layers.push_back({window, left, top, visible, attributes.depth == 32});
    children_of(window, left, top, visible);
  }

  // A window manager's frame may reach past what the desktop shows of it: mutter's holds
  // invisible borders to resize by, which X reads as opaque black over the windows beside. The
  // frame shown is the client window with the frame extents the manager gives it; a window
  // whose child has none is taken whole.
  Box shown_part_of_frame(::Window frame, std::int64_t left, std::int64_t top) {
    Box whole{INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX};
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, frame, &root, &parent, &children, &count)) return whole;
    std::unique_ptr<::Window, Freer> listed(children);
    for (unsigned i = 0; i < count; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, left_over = 0;
      unsigned char* data = nullptr;
      const bool read =
          XGetWindowProperty(display_, children[i], frame_extents_, 0, 4, False, XA_CARDINAL, &type,
                             &format, &items, &left_over, &data) == Success;
      std::unique_ptr<unsigned char, Freer> value(data);
      XWindowAttributes client{};
      if (!read || format != 32 || items != 4 ||
          !XGetWindowAttributes(display_, children[i], &client))
        continue;
      const auto* extents = reinterpret_cast<const long*>(data);  // left, right, top, bottom
      const std::int64_t x = left + client.x + client.border_width;
      const std::int64_t y = top + client.y + client.border_width;
      return {x - extents[0], y - extents[2], x + client.width + extents[1],
              y + client.height + extents[3]};
    }
    return whole;
  }

  struct Freer {
    void operator()(void* data) const { XFree(data); }
  };

  Display* display_;
  Box area_;
  bool watch_;
  Atom frame_extents_;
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
