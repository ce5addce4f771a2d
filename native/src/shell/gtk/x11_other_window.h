#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

namespace korvane::gtk {

// A top-level window of another program on the app's X display (Chromium's), which the app
// places as it places its own: by its visible frame, asked of the window manager.
struct OtherWindow {
  unsigned long id = 0;
};

// The frame the tester sees, in the X screen's pixels.
struct VisibleFrame {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const VisibleFrame&) const = default;
};

// Whether the app is on an X display, where other programs' windows can be found.
bool can_find_other_windows();

// The managed window (_NET_CLIENT_LIST) whose owner (_NET_WM_PID) is in that process group;
// nothing off X11 or before the window manager has taken the window.
std::optional<OtherWindow> x11_window_of_process_group(pid_t group);

// The window's visible frame: its X window, with the frame the window manager draws around it
// (_NET_FRAME_EXTENTS) and without the shadow it draws inside itself (_GTK_FRAME_EXTENTS).
std::optional<VisibleFrame> visible_frame_of(OtherWindow window);

// Asks the window manager, as a pager would (_NET_MOVERESIZE_WINDOW), to put the window's
// visible frame there, at that size.
void ask_to_place(OtherWindow window, const VisibleFrame& wanted);

// Calls `changed` each time the shadow a program draws inside its window (_GTK_FRAME_EXTENTS)
// changes, from the main loop's handling of X events, for as long as it lives.
class ShadowWatch {
 public:
  ShadowWatch(OtherWindow window, std::function<void()> changed);
  ~ShadowWatch();
  ShadowWatch(const ShadowWatch&) = delete;
  ShadowWatch& operator=(const ShadowWatch&) = delete;
  // Told of each change of one of the window's properties.
  void notice(unsigned long property);

 private:
  void* window_ = nullptr;  // the GdkWindow standing for it
  unsigned long shadow_atom_ = 0;
  std::function<void()> changed_;
};

}  // namespace korvane::gtk
