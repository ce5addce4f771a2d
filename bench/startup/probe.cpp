// Korvane's own start-up, unchanged, with one line on standard output when the main page has
// finished loading, so the benchmark sees that moment from outside.
#include <iostream>

#include "app/start.h"
#include "shell/gtk/gtk_shell.h"

int main() {
  korvane::gtk::GtkShell shell;
  shell.when_page_loaded([] { std::cout << "loaded" << std::endl; });
  return korvane::start(shell, std::cerr);
}
