#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

// A window whose page's web process ends (a crash, the memory limit, a kill) would stay blank
// for good: its page is loaded again at the address it showed, until it has crashed three times
// within a minute (shell/page_crashes.h); then the window shows `given_up` in its place.
namespace korvane::gtk {

// `crashed` hears of each crash, and whether the page was loaded again after it.
void reload_after_crashes(GtkWindow* window, WebKitWebView* view, std::string given_up,
                          std::function<void(bool reloaded)> crashed = nullptr);

// Puts the view back in its window where the sentence stood, for a load asked for afresh, and
// counts its crashes anew.
void show_page_again(GtkWindow* window, WebKitWebView* view);

}  // namespace korvane::gtk
