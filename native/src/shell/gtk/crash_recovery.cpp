/*
 * Keeps a web view's page alive after its web process ends. A Recovery record is attached to the
 * view as object data and freed with it. On each unplanned termination, the page is reloaded at
 * its last address while the ReloadLimit allows; otherwise a wrapped label with the given-up text
 * replaces the view in the window. The label keeps the view alive, and show_page_again resets the
 * count and swaps the view back.
 */
#include "shell/gtk/crash_recovery.h"

#include <utility>

#include "shell/page_crashes.h"

namespace korvane::gtk {
namespace {

constexpr char recovery_key[] = "korvane-crash-recovery";

struct Recovery {
  GtkWindow* window;
  std::string given_up;
  std::function<void(bool reloaded)> crashed;
  ReloadLimit limit;
};

Recovery* recovery_of(WebKitWebView* view) {
  return static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), recovery_key));
}

// The sentence takes the view's place; the window keeps the view, for a load asked for later.
void give_up(Recovery& recovery, WebKitWebView* view) {
  // Removing the view from the window drops the window's reference. This reference keeps the view
  // alive and is handed to the label, which releases it when the label is destroyed.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(recovery.window), GTK_WIDGET(view));
  GtkWidget* label = gtk_label_new(recovery.given_up.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  gtk_container_add(GTK_CONTAINER(recovery.window), label);
  gtk_widget_show(label);
  g_object_set_data_full(G_OBJECT(label), "korvane-page-kept", view, g_object_unref);
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  Recovery* recovery = recovery_of(view);
  // One ended on purpose through WebKit's own call stays ended.
  if (!recovery || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* address = webkit_web_view_get_uri(view);
  // A view that has no address has nothing to reload, so the window gives up at once.
  const bool reload = address && recovery->limit.may_reload(ReloadLimit::Clock::now());
  if (reload)
    webkit_web_view_load_uri(view, std::string(address).c_str());
  else
    give_up(*recovery, view);
  if (recovery->crashed) recovery->crashed(reload);
}

}  // namespace

void reload_after_crashes(GtkWindow* window, WebKitWebView* view, std::string given_up,
                          std::function<void(bool reloaded)> crashed) {
  g_object_set_data_full(G_OBJECT(view), recovery_key,
                         new Recovery{window, std::move(given_up), std::move(crashed), {}},
                         [](gpointer data) { delete static_cast<Recovery*>(data); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
}

void show_page_again(GtkWindow* window, WebKitWebView* view) {
  // The crash count restarts even when the view is already shown.
  if (Recovery* recovery = recovery_of(view)) recovery->limit = {};
  GtkWidget* shown = gtk_bin_get_child(GTK_BIN(window));
  if (shown == GTK_WIDGET(view)) return;
  // Destroying the label releases the view reference it kept, which may be the last one; this
  // reference holds the view until the window has taken it.
  g_object_ref(view);
  if (shown) gtk_widget_destroy(shown);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_object_unref(view);
  gtk_widget_show(GTK_WIDGET(view));
}

}  // namespace korvane::gtk
