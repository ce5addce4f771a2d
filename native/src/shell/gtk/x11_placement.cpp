#include "shell/gtk/x11_placement.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>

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

bool on_xwayland() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland && GDK_IS_X11_DISPLAY(gdk_display_get_default());
}

}  // namespace

void place_before_mapping(GtkWindow* window, int x, int y) {
  if (on_xwayland())
    put_unmapped_at(window, x, y);
  else
    gtk_window_move(window, x, y);
}

void map_again_at(GtkWindow* window, int x, int y) {
  if (!on_xwayland()) return;
  gtk_widget_hide(GTK_WIDGET(window));
  put_unmapped_at(window, x, y);
  gtk_widget_show(GTK_WIDGET(window));
}

}  // namespace korvane::gtk
