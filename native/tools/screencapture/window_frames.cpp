// The recorder's pictures where the root window holds none (XWayland): the windows over the
// area, each watched by the DAMAGE extension, and only what changed read again, from the
// windows that changed it. A window made, gone, moved or restacked has the parts of the screen
// it left and took painted afresh.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "frame_source.h"
#include "window_pixels.h"
#include "window_reader.h"
#include "window_stack.h"
#include "x_connection.h"

namespace korvane::capture {
namespace {

struct XFreer {
  void operator()(void* data) const { XFree(data); }
};

Box bounding(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// Boxes that overlap are merged into their bounding box, so that no pixel is read twice.
std::vector<Box> merged(std::vector<Box> boxes) {
  for (bool merging = true; merging;) {
    merging = false;
    for (std::size_t i = 0; i < boxes.size() && !merging; ++i)
      for (std::size_t j = i + 1; j < boxes.size() && !merging; ++j)
        if (!boxes[i].within(boxes[j]).empty()) {
          boxes[i] = bounding(boxes[i], boxes[j]);
          boxes.erase(boxes.begin() + std::ptrdiff_t(j));
          merging = true;
        }
  }
  return boxes;
}

// The layers of `from` that `other` does not hold, their visible parts added to `parts`; the
// layers it does hold, in their order.
std::vector<Layer> held_by_both(const std::vector<Layer>& from, const std::vector<Layer>& other,
                                std::vector<Box>& parts) {
  std::vector<Layer> kept;
  for (const Layer& layer : from) {
    if (std::find(other.begin(), other.end(), layer) == other.end())
      parts.push_back(layer.visible);
    else
      kept.push_back(layer);
  }
  return kept;
}

// Where the screen may differ between two stackings of the windows: what every layer held by
// only one of them covers; everything when the layers both hold are in another order.
std::vector<Box> restacked_parts(const std::vector<Layer>& before, const std::vector<Layer>& now,
                                 const Box& area) {
  std::vector<Box> parts;
  if (held_by_both(before, now, parts) != held_by_both(now, before, parts)) return {area};
  return parts;
}

class WindowFrames final : public FrameSource {
 public:
  WindowFrames(XConnection display, const Rectangle& area, int damage_event)
      : display_(std::move(display)),
        area_(box_of(area)),
        damage_event_(damage_event),
        pixels_(std::size_t(area.width) * area.height),
        reader_(display_.get(), pixels_.size()) {
    const int screen = DefaultScreen(display_.get());
    const Visual* visual = DefaultVisual(display_.get(), screen);
    canvas_ = {pixels_.data(),   area.width,         area_,
               visual->red_mask, visual->green_mask, visual->blue_mask};
    changed_ = XFixesCreateRegion(display_.get(), nullptr, 0);
  }

  ~WindowFrames() override {
    for (const auto& [window, damage] : damages_) XDamageDestroy(display_.get(), damage);
    XFixesDestroyRegion(display_.get(), changed_);
    // The damage of a window that has gone went with it: the errors come back now, ignored.
    XSync(display_.get(), False);
  }

  // The first picture, or why there is none the recorder can read.
  Result<Done> take_first() {
    if (canvas_.red_mask != 0xff0000 || canvas_.green_mask != 0xff00 || canvas_.blue_mask != 0xff)
      return Error{"the screen's pixels are not 32-bit blue-green-red, which the recorder reads"};
    restack();
    const Painted painted = paint(reader_, layers_, area_, canvas_);
    if (!painted.covered || painted.unreadable) return Error{"no window of the area could be read"};
    describe(area_);
    return success();
  }

  const Picture* changed_picture() override {
    if (!first_given_) {
      first_given_ = true;
      return &picture_;
    }
    std::set<Window> damaged;
    bool restacked = false;
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      if (event.type == damage_event_ + XDamageNotify)
        damaged.insert(reinterpret_cast<const XDamageNotifyEvent&>(event).drawable);
      else
        restacked = true;  // the other events asked for: windows made, gone, moved, restacked
    }
    std::vector<Box> dirty = restacked ? restack() : std::vector<Box>{};
    for (Window window : damaged) dirty.push_back(damage_of(window));
    Box changed;
    for (const Box& box : merged(dirty)) {
      const Box part = box.within(area_);
      if (part.empty()) continue;
      paint(reader_, layers_, part, canvas_);
      changed = bounding(changed, part);
    }
    if (changed.empty()) return nullptr;
    describe(changed);
    return &picture_;
  }

 private:
  // Lists the windows over the area afresh, watches the new ones for damage (from now on: what
  // the caller paints next is read after this) and lets the gone ones go; gives the parts of
  // the screen that may look otherwise now.
  std::vector<Box> restack() {
    Display* display = display_.get();
    std::vector<Layer> now = layers_over(display, area_, true);
    std::vector<Box> parts = restacked_parts(layers_, now, area_);
    std::map<Window, Damage> watched;
    for (const Layer& layer : now) {
      auto found = damages_.find(layer.window);
      if (found != damages_.end()) {
        watched.insert(damages_.extract(found));
        continue;
      }
      // A new damage holds the whole window; the caller reads all of it anyway.
      const Damage damage = XDamageCreate(display, layer.window, XDamageReportNonEmpty);
      XDamageSubtract(display, damage, None, None);
      watched[layer.window] = damage;
    }
    for (const auto& [window, damage] : damages_) XDamageDestroy(display, damage);
    damages_ = std::move(watched);
    layers_ = std::move(now);
    return parts;
  }

  // The part of the screen the window has been drawn on since the last look, taken off its
  // damage so that its next report is of what comes after; nothing for a window no longer
  // watched.
  Box damage_of(Window window) {
    const auto damage = damages_.find(window);
    const auto layer = std::find_if(layers_.begin(), layers_.end(),
                                    [&](const Layer& layer) { return layer.window == window; });
    if (damage == damages_.end() || layer == layers_.end()) return {};
    XDamageSubtract(display_.get(), damage->second, None, changed_);
    XRectangle bounds{};
    int count = 0;
    std::unique_ptr<XRectangle, XFreer> parts(
        XFixesFetchRegionAndBounds(display_.get(), changed_, &count, &bounds));
    if (count == 0) return {};
    const Box drawn{layer->left + bounds.x, layer->top + bounds.y,
                    layer->left + bounds.x + bounds.width, layer->top + bounds.y + bounds.height};
    return drawn.within(layer->visible);
  }

  void describe(const Box& changed) {
    picture_ = {reinterpret_cast<const std::uint8_t*>(pixels_.data()),
                int(canvas_.stride * 4),
                int(area_.right - area_.left),
                int(area_.bottom - area_.top),
                {changed.left - area_.left, changed.top - area_.top, changed.right - changed.left,
                 changed.bottom - changed.top}};
  }

  XConnection display_;
  IgnoredXErrors ignored_;  // windows come and go while they are read
  Box area_;
  int damage_event_;
  std::vector<std::uint32_t> pixels_;
  Canvas canvas_;
  WindowReader reader_;
  std::vector<Layer> layers_;
  std::map<Window, Damage> damages_;
  XserverRegion changed_ = None;
  Picture picture_;
  bool first_given_ = false;
};

}  // namespace

Result<std::unique_ptr<FrameSource>> open_window_frames(const Screen& screen,
                                                        const Rectangle& area) {
  auto connected = connect_to(screen.display_name);
  if (!connected) return connected.error();
  auto damage_event = start_damage_reports(connected.value().get());
  if (!damage_event) return damage_event.error();
  auto frames =
      std::make_unique<WindowFrames>(std::move(connected).value(), area, damage_event.value());
  if (auto taken = frames->take_first(); !taken) return taken.error();
  return std::unique_ptr<FrameSource>(std::move(frames));
}

}  // namespace korvane::capture
