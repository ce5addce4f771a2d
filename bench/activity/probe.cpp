// Korvane as it ships, built with keeps_nothing.cpp: the reference that bench/activity/run.mjs
// measures the keeping of the site window's activity against.
#include <iostream>

#include "app/start.h"
#include "shell/gtk/gtk_shell.h"

int main() {
  korvane::gtk::GtkShell shell({.automation = true});
  return korvane::start(shell, std::cerr);
}
