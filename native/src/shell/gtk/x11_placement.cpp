#include "shell/gtk/x11_placement.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string_view>

namespace korvane::gtk {
namespace {

// Puts the window, not yet mapped, at (x, y) on an X display without asking the window
// manager; elsewhere it does nothing.
void put_unmapped_at(GtkWindow* window, int x, int y) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_realize(widget);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!GDK_IS_X11_WINDOW(surface) || gtk_widget_get_mapped(widget)) return;
  const int scale = gdk_window_get_scale_factor(surface);
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const ::Window id = GDK_WINDOW_XID(surface);
  // An override-redirect window moves without asking the window manager; the attribute is
  // back off before the window is mapped, so the window manager still manages it.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(display, id, CWOverrideRedirect, &attributes);
  XMoveWindow(display, id, x * scale, y * scale);
  attributes.override_redirect = False;
  XChangeWindowAttributes(display, id, CWOverrideRedirect, &attributes);
}

bool weston_manages() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen || !GDK_IS_X11_SCREEN(screen)) return false;
  const char* name = gdk_x11_screen_get_window_manager_name(screen);
  return name && std::string_view(name) == "Weston WM";
}

}  // namespace

std::optional<GdkPoint> x11_pixel_origin(GdkWindow* surface) {
  if (!GDK_IS_X11_WINDOW(surface)) return std::nullopt;
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(display, GDK_WINDOW_XID(surface), DefaultRootWindow(display), 0, 0, &x,
                             &y, &child))
    return std::nullopt;
  return GdkPoint{x, y};
}

bool can_be_placed(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface && GDK_IS_X11_WINDOW(surface);
}

bool places_only_at_mapping() { return weston_manages(); }

int invisible_frame_margin() {
  constexpr int weston_shadow = 32;
  return weston_manages() ? weston_shadow : 0;
}

void place_before_mapping(GtkWindow* window, int x, int y) {
  if (places_only_at_mapping())
    put_unmapped_at(window, x, y);
  else
    gtk_window_move(window, x, y);
}

void ask_to_move(GtkWindow* window, int x, int y) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return;
  const int scale = gdk_window_get_scale_factor(surface);
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  // EWMH: north-west gravity (the frame's top-left is the point given), x and y given, the
  // request from a pager, which window managers grant where they would doubt an application.
  constexpr long north_west = 1, with_x = 1L << 8, with_y = 1L << 9, from_pager = 2L << 12;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(surface);
  event.xclient.message_type = XInternAtom(display, "_NET_MOVERESIZE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = north_west | with_x | with_y | from_pager;
  event.xclient.data.l[1] = x * scale;
  event.xclient.data.l[2] = y * scale;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

void map_again_at(GtkWindow* window, int x, int y) {
  gtk_widget_hide(GTK_WIDGET(window));
  put_unmapped_at(window, x, y);
  gtk_widget_show(GTK_WIDGET(window));
}

}  // namespace korvane::gtk
