#pragma once

#include <gtk/gtk.h>

#include "shell/app_config.h"

namespace korvane::gtk {

// The desktop's counterpart of the standard application menu: About, Quit (Ctrl+Q), Close
// Window (Ctrl+W) and the editing commands, for every window of the application.
void install_app_menu(GtkApplication* application, const AppConfig& config);

}  // namespace korvane::gtk
