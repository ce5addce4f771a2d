#include "window_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace korvane::capture {
namespace {

bool failed_request = false;

int note_failure(Display*, XErrorEvent*) {
  failed_request = true;
  return 0;
}

// Windows come and go while the tool reads them: a request about one that has just gone ends
// in an X error, which must not end the tool. Requests made while this lives report theirs.
class NotedErrors {
 public:
  explicit NotedErrors(Display* display)
      : display_(display), previous_(XSetErrorHandler(note_failure)) {
    failed_request = false;
  }
  ~NotedErrors() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  NotedErrors(const NotedErrors&) = delete;
  NotedErrors& operator=(const NotedErrors&) = delete;
  bool any() {
    XSync(display_, False);
    const bool failed = failed_request;
    failed_request = false;
    return failed;
  }

 private:
  Display* display_;
  XErrorHandler previous_;
};

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageDestroyer>;

struct Box {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  Box within(const Box& other) const {
    return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
            std::min(bottom, other.bottom)};
  }
};

constexpr int host_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

std::uint32_t* row_of(XImage* image, std::int64_t y) {
  return reinterpret_cast<std::uint32_t*>(image->data + y * image->bytes_per_line);
}

// What the copy below reads directly: 32-bit pixels in this machine's byte order with 8-bit
// channels where the picture being composed has them. XWayland's visuals are all of this kind.
bool same_layout(const XImage& piece, const XImage& target) {
  return piece.bits_per_pixel == 32 && piece.byte_order == host_order &&
         piece.red_mask == target.red_mask && piece.green_mask == target.green_mask &&
         piece.blue_mask == target.blue_mask &&
         std::popcount(target.red_mask | target.green_mask | target.blue_mask) == 24;
}

// A window with an alpha channel (a frame with its shadow) holds colours already multiplied
// by it, as X's pictures do, so it lies over what is beneath as source + beneath × (1 − alpha).
std::uint32_t over(std::uint32_t source, std::uint32_t beneath, const XImage& target) {
  const std::uint32_t colours =
      std::uint32_t(target.red_mask | target.green_mask | target.blue_mask);
  const std::uint32_t alpha_mask = ~colours;
  const std::uint32_t alpha = (source & alpha_mask) >> std::countr_zero(alpha_mask);
  std::uint32_t mixed = 0;
  for (unsigned long mask : {target.red_mask, target.green_mask, target.blue_mask}) {
    const int shift = std::countr_zero(mask);
    const std::uint32_t top = (source & mask) >> shift, under = (beneath & mask) >> shift;
    mixed |= std::min<std::uint32_t>(255, top + under * (255 - alpha) / 255) << shift;
  }
  return mixed;
}

// Lays every viewable window of a tree, parents before children, bottom to top, over the
// picture of the area, each clipped to its parent as the screen shows it.
class Composer {
 public:
  Composer(Display* display, const Box& area, XImage* target)
      : display_(display), area_(area), target_(target), errors_(display) {}

  void lay_children_of(::Window parent, std::int64_t left, std::int64_t top, const Box& clip) {
    ::Window root = 0, parent_again = 0, *children = nullptr;
    unsigned count = 0;
    // A window that has just gone lists no children.
    const bool listed =
        XQueryTree(display_, parent, &root, &parent_again, &children, &count) && !errors_.any();
    for (unsigned i = 0; listed && i < count && !unreadable_; ++i)
      lay(children[i], left, top, clip);
    if (children) XFree(children);
  }

  bool covered() const { return covered_; }
  bool unreadable() const { return unreadable_; }

 private:
  void lay(::Window window, std::int64_t parent_left, std::int64_t parent_top, const Box& clip) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || errors_.any()) return;
    if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) return;
    const std::int64_t left = parent_left + attributes.x + attributes.border_width;
    const std::int64_t top = parent_top + attributes.y + attributes.border_width;
    const Box visible =
        Box{left, top, left + attributes.width, top + attributes.height}.within(clip);
    if (visible.empty()) return;
    const Box part = visible.within(area_);
    if (!part.empty()) lay_part(window, left, top, part, attributes.depth == 32);
    lay_children_of(window, left, top, visible);
  }

  void lay_part(::Window window, std::int64_t left, std::int64_t top, const Box& part, bool alpha) {
    Image piece(XGetImage(display_, window, int(part.left - left), int(part.top - top),
                          unsigned(part.right - part.left), unsigned(part.bottom - part.top),
                          AllPlanes, ZPixmap));
    if (errors_.any() || !piece) return;  // gone, or unmapped meanwhile
    if (!same_layout(*piece, *target_)) {
      unreadable_ = true;
      return;
    }
    for (std::int64_t y = 0; y < piece->height; ++y) {
      const std::uint32_t* from = row_of(piece.get(), y);
      std::uint32_t* to = row_of(target_, part.top - area_.top + y) + (part.left - area_.left);
      for (std::int64_t x = 0; x < piece->width; ++x)
        to[x] = alpha ? over(from[x], to[x], *target_) : from[x];
    }
    covered_ = true;
  }

  Display* display_;
  Box area_;
  XImage* target_;
  NotedErrors errors_;
  bool covered_ = false;
  bool unreadable_ = false;
};

}  // namespace

bool root_window_has_pixels(Display* display) {
  NotedErrors errors(display);
  Image probe(XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap));
  return probe && !errors.any();
}

std::unique_ptr<WindowPixels> WindowPixels::compose(Display* display, const Rectangle& area) {
  const int screen = DefaultScreen(display);
  auto* data = static_cast<char*>(std::calloc(std::size_t(area.width) * area.height, 4));
  if (!data) return nullptr;
  Image target(XCreateImage(display, DefaultVisual(display, screen),
                            unsigned(DefaultDepth(display, screen)), ZPixmap, 0, data,
                            unsigned(area.width), unsigned(area.height), 32, 0));
  if (!target) {
    std::free(data);
    return nullptr;
  }
  if (target->bits_per_pixel != 32 || target->byte_order != host_order) return nullptr;

  const Box box{area.x, area.y, area.x + area.width, area.y + area.height};
  const Box screen_box{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  Composer composer(display, box, target.get());
  composer.lay_children_of(DefaultRootWindow(display), 0, 0, screen_box);
  if (!composer.covered() || composer.unreadable()) return nullptr;
  return std::unique_ptr<WindowPixels>(new WindowPixels(target.release()));
}

WindowPixels::~WindowPixels() { XDestroyImage(image_); }

}  // namespace korvane::capture
