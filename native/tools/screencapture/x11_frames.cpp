// The recorder's pictures from an X server: the root window's pixels through the same grab as
// stills, read again only when the DAMAGE extension says the area has changed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <memory>

#include "frame_source.h"
#include "screen_image.h"

namespace korvane::capture {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct XFreer {
  void operator()(void* data) const { XFree(data); }
};
using CursorImage = std::unique_ptr<XFixesCursorImage, XFreer>;

// A request that fails while recording (the area gone off a screen made smaller) leaves the
// last picture in the movie; Xlib's own handler would end the tool with the movie unfinished.
int ignore_failure(Display*, XErrorEvent*) { return 0; }

bool overlaps(const XRectangle& rectangle, const Rectangle& area) {
  return rectangle.x < area.x + area.width && area.x < rectangle.x + rectangle.width &&
         rectangle.y < area.y + area.height && area.y < rectangle.y + rectangle.height;
}

// What the recorder reads straight: 32-bit pixels, blue in the lowest byte, in memory.
bool holds_blue_green_red(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
         image.red_mask == 0xff0000 && image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

// The cursor's pixels are premultiplied ARGB in the low 32 bits of an unsigned long, as XFixes
// gives them; what lies above is not to be read.
void draw_pointer(XImage& image, const XFixesCursorImage& cursor, const Rectangle& area) {
  const long left = cursor.x - cursor.xhot - area.x;
  const long top = cursor.y - cursor.yhot - area.y;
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
  X11Frames(Display* display, const Rectangle& area, bool show_pointer, int damage_event)
      : display_(display), area_(area), show_pointer_(show_pointer), damage_event_(damage_event) {
    previous_handler_ = XSetErrorHandler(ignore_failure);
    // Created before the first grab, so that no change after it goes unseen.
    damage_ = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
    changed_ = XFixesCreateRegion(display, nullptr, 0);
  }

  ~X11Frames() override {
    image_.reset();
    XDamageDestroy(display_.get(), damage_);
    XFixesDestroyRegion(display_.get(), changed_);
    XSetErrorHandler(previous_handler_);
  }

  // The first picture, or why there is none the recorder can read.
  std::string grab_first() {
    image_ = ScreenImage::grab(display_.get(), area_);
    if (!image_) return "the X server gave no picture of the area";
    if (!holds_blue_green_red(*image_->image()))
      return "the screen's pixels are not 32-bit blue-green-red, which the recorder reads";
    if (show_pointer_) pointer_moved();
    draw_and_describe();
    return {};
  }

  const Picture* changed_picture() override {
    if (!first_given_) {
      first_given_ = true;
      return &picture_;
    }
    const bool area_damaged = damaged();
    const bool pointer_changed = show_pointer_ && pointer_moved();
    if (!area_damaged && !pointer_changed) return nullptr;
    if (!image_->grab_again(display_.get(), area_)) return nullptr;
    draw_and_describe();
    return &picture_;
  }

 private:
  // Whether the server has reported damage inside the area since the last look. What it
  // reported is taken off, so the next report is of changes after this one.
  bool damaged() {
    bool reported = false;
    while (XEventsQueued(display_.get(), QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      reported |= event.type == damage_event_ + XDamageNotify;
    }
    if (!reported) return false;
    XDamageSubtract(display_.get(), damage_, None, changed_);
    int count = 0;
    std::unique_ptr<XRectangle, XFreer> parts(XFixesFetchRegion(display_.get(), changed_, &count));
    for (int i = 0; i < count; ++i)
      if (overlaps(parts.get()[i], area_)) return true;
    return false;
  }

  // Whether the pointer stands elsewhere or looks different since the last look.
  bool pointer_moved() {
    CursorImage now(XFixesGetCursorImage(display_.get()));
    if (!now) return false;
    const bool moved = !cursor_ || now->x != cursor_->x || now->y != cursor_->y ||
                       now->cursor_serial != cursor_->cursor_serial;
    cursor_ = std::move(now);
    return moved;
  }

  void draw_and_describe() {
    XImage& image = *image_->image();
    if (show_pointer_ && cursor_) draw_pointer(image, *cursor_, area_);
    picture_ = {reinterpret_cast<const std::uint8_t*>(image.data), image.bytes_per_line,
                image.width, image.height};
  }

  std::unique_ptr<Display, DisplayCloser> display_;
  Rectangle area_;
  bool show_pointer_;
  int damage_event_;
  int (*previous_handler_)(Display*, XErrorEvent*) = nullptr;
  Damage damage_ = None;
  XserverRegion changed_ = None;
  std::unique_ptr<ScreenImage> image_;
  CursorImage cursor_;
  Picture picture_;
  bool first_given_ = false;
};

}  // namespace

std::variant<std::unique_ptr<FrameSource>, std::string> open_x11_frames(const Screen& screen,
                                                                        const Rectangle& area,
                                                                        bool show_pointer) {
  Display* display = XOpenDisplay(screen.display_name.c_str());
  if (!display) return "no display: cannot open display " + screen.display_name;
  int damage_event = 0, damage_error = 0, fixes_event = 0, fixes_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error) ||
      !XFixesQueryExtension(display, &fixes_event, &fixes_error)) {
    XCloseDisplay(display);
    return std::string("the X server reports no changes (no DAMAGE or XFIXES extension)");
  }
  // Both must be asked for their versions before their requests may be used.
  int major = 0, minor = 0;
  XDamageQueryVersion(display, &major, &minor);
  XFixesQueryVersion(display, &major, &minor);
  auto frames = std::make_unique<X11Frames>(display, area, show_pointer, damage_event);
  if (auto reason = frames->grab_first(); !reason.empty()) return reason;
  return std::unique_ptr<FrameSource>(std::move(frames));
}

}  // namespace korvane::capture
