#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shell/app_config.h"

namespace korvane::gtk {

// The desktop's counterpart of the standard application menu: About, Quit (Ctrl+Q), Close
// Window (Ctrl+W) and the editing commands, for every window of the application. Quit calls
// `quit`, which decides.
void install_app_menu(GtkApplication* application, const AppConfig& config,
                      std::function<void()> quit);

}  // namespace korvane::gtk
