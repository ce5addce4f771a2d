// Korvane as it ships, but with nothing of the site window's activity recorded: the reference
// that bench/activity/run.mjs measures the recording against.
#include <iostream>

#include "app/dispatcher.h"
#include "app/start.h"
#include "commands/recording.h"
#include "shell/gtk/gtk_shell.h"

int main() {
  korvane::gtk::GtkShell shell({.automation = true, .record_site_activity = false});
  static korvane::Recording state;
  return korvane::start(shell, state, korvane::make_dispatcher(korvane::native_commands()),
                        std::cerr);
}
