/*
 * Finds, measures and places another program's top-level window through Xlib on GDK's default X
 * display, and watches it for shadow changes. x11_window_of_process_group picks a window from the
 * window manager's client list by its owner's process group. visible_frame_of and ask_to_place
 * convert between the visible frame and the X window's geometry with _NET_FRAME_EXTENTS and
 * _GTK_FRAME_EXTENTS, each the inverse of the other. ShadowWatch wraps the window as a foreign
 * GdkWindow, selects property changes and filters them for _GTK_FRAME_EXTENTS. Off X11 each
 * function returns nothing or does nothing.
 */
#include "shell/gtk/x11_other_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace korvane::gtk {
namespace {

// Null where GDK's display is not an X one; every caller checks this first.
Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

// A property of 32-bit items (which Xlib hands over as longs); empty where it is not set.
std::vector<unsigned long> cardinals(Display* display, ::Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // Reads at most 1024 items; a longer property is cut there. A property of another format gives
  // an empty list, though its data is still freed.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                         AnyPropertyType, &type, &format, &count, &left, &data) == Success &&
      data && format == 32) {
    const auto* items = reinterpret_cast<unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// GDK_FILTER_CONTINUE lets GDK go on handling the event itself; `watch` is the ShadowWatch that
// registered this filter.
GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer watch) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type == PropertyNotify)
    static_cast<ShadowWatch*>(watch)->notice(event->xproperty.atom);
  return GDK_FILTER_CONTINUE;
}

Extents extents(Display* display, ::Window window, const char* name) {
  const auto values = cardinals(display, window, name);
  // Anything but four items, an unset property included, counts as no margin on any side.
  if (values.size() != 4) return {};
  return {int(values[0]), int(values[1]), int(values[2]), int(values[3])};
}

}  // namespace

bool can_find_other_windows() { return x_display() != nullptr; }

std::optional<OtherWindow> x11_window_of_process_group(pid_t group) {
  Display* display = x_display();
  if (!display) return std::nullopt;
  std::optional<OtherWindow> found;
  // A window in the list may be gone by the time it is read: an X error GDK would take for a
  // fatal one.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  for (unsigned long id : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST")) {
    const auto owner = cardinals(display, id, "_NET_WM_PID");
    // A pid no longer running makes getpgid fail with -1, so its window is passed over; the first
    // match wins.
    if (!owner.empty() && getpgid(pid_t(owner[0])) == group) {
      found = OtherWindow{id};
      break;
    }
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return found;
}

std::optional<VisibleFrame> visible_frame_of(OtherWindow window) {
  Display* display = x_display();
  if (!display) return std::nullopt;
  XWindowAttributes attributes{};
  int x = 0, y = 0;
  ::Window child = 0;
  // A window gone meanwhile raises an X error, which GDK would take for a fatal one.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  // The coordinates are translated only once the attributes were read.
  const bool read =
      XGetWindowAttributes(display, window.id, &attributes) &&
      XTranslateCoordinates(display, window.id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  const Extents frame = extents(display, window.id, "_NET_FRAME_EXTENTS");
  const Extents shadow = extents(display, window.id, "_GTK_FRAME_EXTENTS");
  // The popped trap gives any X error since the push, those while reading extents included; any of
  // them yields nothing.
  if (gdk_x11_display_error_trap_pop(gdk_display_get_default()) || !read) return std::nullopt;
  // For example, a window at root x 100 with frame left 10 and shadow left 20 shows at 100 - 10 +
  // 20 = 110; a width of 800 with frame 10 + 10 and shadow 20 + 20 shows as 780.
  return VisibleFrame{
      x - frame.left + shadow.left,
      y - frame.top + shadow.top,
      attributes.width + frame.left + frame.right - shadow.left - shadow.right,
      attributes.height + frame.top + frame.bottom - shadow.top - shadow.bottom,
  };
}

// The inverse of visible_frame_of: wanting x 110 and width 780 with the extents of that example
// sends x 110 - 20 = 90 and width 780 - 20 + 40 = 800. Extents that cannot be read count as zero.
void ask_to_place(OtherWindow window, const VisibleFrame& wanted) {
  Display* display = x_display();
  if (!display) return;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  const Extents frame = extents(display, window.id, "_NET_FRAME_EXTENTS");
  const Extents shadow = extents(display, window.id, "_GTK_FRAME_EXTENTS");
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  // EWMH: north-west gravity (x and y are the top-left of the window manager's frame, the
  // shadow inside the window included), width and height the X window's, the request from a
  // pager, which window managers grant where they would doubt an application.
  constexpr long north_west = 1, with_x = 1L << 8, with_y = 1L << 9, with_width = 1L << 10,
                 with_height = 1L << 11, from_pager = 2L << 12;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(display, "_NET_MOVERESIZE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = north_west | with_x | with_y | with_width | with_height | from_pager;
  event.xclient.data.l[1] = wanted.x - shadow.left;
  event.xclient.data.l[2] = wanted.y - shadow.top;
  event.xclient.data.l[3] = wanted.width - frame.left - frame.right + shadow.left + shadow.right;
  event.xclient.data.l[4] = wanted.height - frame.top - frame.bottom + shadow.top + shadow.bottom;
  // Sent to the root with the substructure masks so the window manager receives it; flushed since
  // no reply is awaited.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

// Without an X display or a foreign window, window_ stays null: `changed` is never called and the
// destructor has nothing to undo. The filter holds `this`, which is why copying is deleted.
ShadowWatch::ShadowWatch(OtherWindow window, std::function<void()> changed)
    : changed_(std::move(changed)) {
  Display* display = x_display();
  if (!display) return;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), window.id);
  if (foreign)
    gdk_window_set_events(foreign,
                          GdkEventMask(gdk_window_get_events(foreign) | GDK_PROPERTY_CHANGE_MASK));
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  if (!foreign) return;
  // Interned once, so notice compares numbers on each event.
  shadow_atom_ = XInternAtom(display, "_GTK_FRAME_EXTENTS", False);
  gdk_window_add_filter(foreign, on_event, this);
  window_ = foreign;
}

ShadowWatch::~ShadowWatch() {
  if (!window_) return;
  auto* foreign = static_cast<GdkWindow*>(window_);
  // Removed with the same function and data it was added with, before the reference taken in the
  // constructor is dropped.
  gdk_window_remove_filter(foreign, on_event, this);
  g_object_unref(foreign);
}

void ShadowWatch::notice(unsigned long property) {
  // Changes of any other property are ignored.
  if (property == shadow_atom_) changed_();
}

}  // namespace korvane::gtk
