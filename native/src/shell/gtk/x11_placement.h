#pragma once

#include <gtk/gtk.h>

namespace korvane::gtk {

// Places a window not yet mapped at (x, y) in application pixels (the frame's top-left), in the
// way the desktop's window manager keeps: under XWayland the X window is put there directly,
// without asking, since a window manager there may take a window's position only from where it
// is mapped and answer every request with a place of its own, racing the map (Weston's,
// docs/platforms.md); elsewhere `gtk_window_move`, whose hints X window managers honour.
void place_before_mapping(GtkWindow* window, int x, int y);

// Under XWayland, unmaps the window and maps it again at (x, y) as above: for a window manager
// that ignored a move, since one there may take positions only at mapping (Weston's). Elsewhere
// nothing: an X11 window manager that refuses a move (a tiling one) would refuse this too.
void map_again_at(GtkWindow* window, int x, int y);

}  // namespace korvane::gtk
