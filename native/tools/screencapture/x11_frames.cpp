// The recorder's pictures from an X server: the root window's pixels through the same grab as
// stills, read again only when the DAMAGE extension says the area has changed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "frame_source.h"
#include "screen_image.h"
#include "x_connection.h"

namespace korvane::capture {
namespace {

struct XFreer {
  void operator()(void* data) const { XFree(data); }
};
using CursorImage = std::unique_ptr<XFixesCursorImage, XFreer>;

bool empty(const Rectangle& rectangle) { return rectangle.width <= 0 || rectangle.height <= 0; }

// The smallest rectangle that holds both; an empty one adds nothing.
Rectangle bounding(const Rectangle& a, const Rectangle& b) {
  if (empty(a)) return b;
  if (empty(b)) return a;
  const auto left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  return {left, top, std::max(a.x + a.width, b.x + b.width) - left,
          std::max(a.y + a.height, b.y + b.height) - top};
}

Rectangle intersection(const Rectangle& a, const Rectangle& b) {
  const auto left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const auto right = std::min(a.x + a.width, b.x + b.width);
  const auto bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

// Where the cursor's image covers the area, in the area's pixels.
Rectangle pointer_box(const XFixesCursorImage& cursor, const Rectangle& area) {
  return {cursor.x - cursor.xhot - area.x, cursor.y - cursor.yhot - area.y, cursor.width,
          cursor.height};
}

// What the recorder reads straight: 32-bit pixels, blue in the lowest byte, in memory.
bool holds_blue_green_red(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
         image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

// The cursor's pixels are premultiplied ARGB in the low 32 bits of an unsigned long, as XFixes
// gives them; what lies above is not to be read.
void draw_pointer(XImage& image, const XFixesCursorImage& cursor, const Rectangle& area) {
  const Rectangle box = pointer_box(cursor, area);
  const long left = long(box.x), top = long(box.y);
  for (int row = 0; row < cursor.height; ++row) {
    const long y = top + row;
    if (y < 0 || y >= image.height) continue;
    auto* line = reinterpret_cast<std::uint8_t*>(image.data + y * image.bytes_per_line);
    for (int column = 0; column < cursor.width; ++column) {
      const long x = left + column;
      const unsigned long argb = cursor.pixels[row * cursor.width + column];
      const unsigned alpha = (argb >> 24) & 0xff;
      if (x < 0 || x >= image.width || alpha == 0) continue;
      std::uint8_t* pixel = line + x * 4;
      for (int channel = 0; channel < 3; ++channel) {
        const unsigned source = (argb >> (8 * channel)) & 0xff;
        pixel[channel] = std::uint8_t(source + pixel[channel] * (255 - alpha) / 255);
      }
    }
  }
}

class X11Frames final : public FrameSource {
 public:
  X11Frames(XConnection display, const Rectangle& area, bool show_pointer, int damage_event)
      : display_(std::move(display)),
        area_(area),
        show_pointer_(show_pointer),
        damage_event_(damage_event) {
    // Created before the first grab, so that no change after it goes unseen.
    Display* connection = display_.get();
    damage_ = XDamageCreate(connection, DefaultRootWindow(connection), XDamageReportNonEmpty);
    changed_ = XFixesCreateRegion(connection, nullptr, 0);
  }

  ~X11Frames() override {
    image_.reset();
    XDamageDestroy(display_.get(), damage_);
    XFixesDestroyRegion(display_.get(), changed_);
  }

  // The first picture, or why there is none the recorder can read.
  Result<Done> grab_first() {
    image_ = ScreenImage::grab(display_.get(), area_);
    if (!image_) return Error{"the X server gave no picture of the area"};
    if (!holds_blue_green_red(*image_->image()))
      return Error{"the screen's pixels are not 32-bit blue-green-red, which the recorder reads"};
    if (show_pointer_) pointer_change();
    draw_and_describe({0, 0, area_.width, area_.height});
    return success();
  }

  const Picture* changed_picture() override {
    if (!first_given_) {
      first_given_ = true;
      return &picture_;
    }
    Rectangle changed = damage_in_area();
    if (show_pointer_) changed = bounding(changed, pointer_change());
    changed = intersection(changed, {0, 0, area_.width, area_.height});
    if (empty(changed) || !image_->grab_again(display_.get(), area_)) return nullptr;
    draw_and_describe(changed);
    return &picture_;
  }

 private:
  // The part of the area the server has reported damage in since the last look, in the area's
  // pixels. What it reported is taken off, so the next report is of changes after this one.
  Rectangle damage_in_area() {
    bool reported = false;
    while (XEventsQueued(display_.get(), QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      reported |= event.type == damage_event_ + XDamageNotify;
    }
    if (!reported) return {};
    XDamageSubtract(display_.get(), damage_, None, changed_);
    int count = 0;
    std::unique_ptr<XRectangle, XFreer> parts(XFixesFetchRegion(display_.get(), changed_, &count));
    Rectangle damaged;
    for (int i = 0; i < count; ++i) {
      const XRectangle& part = parts.get()[i];
      damaged = bounding(damaged, intersection({part.x, part.y, part.width, part.height}, area_));
    }
    if (!empty(damaged))
      damaged = {damaged.x - area_.x, damaged.y - area_.y, damaged.width, damaged.height};
    return damaged;
  }

  // Where the pointer was and is, if it has moved or changed its look since the last look.
  Rectangle pointer_change() {
    CursorImage now(XFixesGetCursorImage(display_.get()));
    if (!now) return {};
    Rectangle change;
    if (!cursor_ || now->x != cursor_->x || now->y != cursor_->y ||
        now->cursor_serial != cursor_->cursor_serial)
      change =
          bounding(cursor_ ? pointer_box(*cursor_, area_) : Rectangle{}, pointer_box(*now, area_));
    cursor_ = std::move(now);
    return change;
  }

  void draw_and_describe(const Rectangle& changed) {
    XImage& image = *image_->image();
    if (show_pointer_ && cursor_) draw_pointer(image, *cursor_, area_);
    picture_ = {reinterpret_cast<const std::uint8_t*>(image.data), image.bytes_per_line,
                image.width, image.height, changed};
  }

  XConnection display_;
  Rectangle area_;
  bool show_pointer_;
  int damage_event_;
  // A request that fails while recording (the area gone off a screen made smaller) leaves the
  // last picture in the movie.
  IgnoredXErrors ignored_;
  Damage damage_ = None;
  XserverRegion changed_ = None;
  std::unique_ptr<ScreenImage> image_;
  CursorImage cursor_;
  Picture picture_;
  bool first_given_ = false;
};

}  // namespace

Result<std::unique_ptr<FrameSource>> open_x11_frames(const Screen& screen, const Rectangle& area,
                                                     bool show_pointer) {
  auto connected = connect_to(screen.display_name);
  if (!connected) return connected.error();
  auto damage_event = start_damage_reports(connected.value().get());
  if (!damage_event) return damage_event.error();
  auto frames = std::make_unique<X11Frames>(std::move(connected).value(), area, show_pointer,
                                            damage_event.value());
  if (auto grabbed = frames->grab_first(); !grabbed) return grabbed.error();
  return std::unique_ptr<FrameSource>(std::move(frames));
}

}  // namespace korvane::capture
