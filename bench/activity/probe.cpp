// Korvane as it ships, but with nothing of the site window's activity recorded: the reference
// that bench/activity/run.mjs measures the recording against.
#include <iostream>

#include "app/start.h"
#include "shell/gtk/gtk_shell.h"

int main() {
  korvane::gtk::GtkShell shell({.automation = true, .record_site_activity = false});
  return korvane::start(shell, std::cerr);
}
