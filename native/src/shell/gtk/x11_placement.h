#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace korvane::gtk {

// Places a window not yet mapped at (x, y) in application pixels (the frame's top-left), in the
// way the desktop's window manager keeps: where it places only at mapping, the X window is put
// there directly, without asking, since its answers to requests would race the map; elsewhere
// `gtk_window_move`, whose position hint X window managers honour.
void place_before_mapping(GtkWindow* window, int x, int y);

// The window's top-left in the X screen's own pixels, where it is an X window. GDK's origin is
// in application pixels, rounded down, and so misses the odd pixel of a frame the window
// manager drew unscaled around a window at scale 2.
std::optional<GdkPoint> x11_pixel_origin(GdkWindow* surface);

// Whether the window can be placed at all: an X window can; Wayland gives a client's windows
// no positions.
bool can_be_placed(GtkWindow* window);

// Whether the window manager takes a window's position only from where it is mapped and
// answers every request with a place of its own (Weston's, docs/platforms.md).
bool places_only_at_mapping();

// The invisible margin (a shadow) by which the window manager's frame window stands out of the
// frame it shows on every side, in application pixels: 32 px for Weston's, none elsewhere.
int invisible_frame_margin();

// Asks the window manager to move a mapped window's frame to (x, y) as a pager or a tiling
// tool would (_NET_MOVERESIZE_WINDOW): for window managers that take no position from a
// program's own windows once they have placed them (mutter and KWin). Nothing off X11.
void ask_to_move(GtkWindow* window, int x, int y);

// Unmaps the window and maps it again at (x, y), put there as place_before_mapping does: for a
// window manager that places only at mapping.
void map_again_at(GtkWindow* window, int x, int y);

}  // namespace korvane::gtk
