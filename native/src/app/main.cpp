/*
 * Parses the command line, appends the folder of helper programs beside the executable to PATH,
 * and hands a GTK shell to start, whose result becomes the exit status. Options are read in order
 * and the first decisive one wins, so "--help --bogus" prints help and exits 0, while "--bogus
 * --help" exits 2.
 */
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "app/product_config.h"
#include "app/start.h"
#include "shell/gtk/gtk_shell.h"

namespace {

constexpr std::string_view usage =
    "Usage: korvane [--automation]\n"
    "Desktop companion for testing websites by hand.\n\n"
    "  --automation  let WebKitWebDriver drive the main window's page\n"
    "  --version     print the version and exit\n"
    "  --help        print this help and exit\n";

// The Linux capture tool ships beside the executable; a system tool of the same name, found
// earlier on PATH, still wins.
void append_helper_folder_to_path(const char* argv0) {
  std::error_code error;
  // /proc/self/exe names the real executable even when it was started through a symlink or a PATH
  // search; if it cannot be read, argv[0] made absolute against the current folder stands in.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) exe = std::filesystem::absolute(argv0);
  // For example, an executable at /usr/bin/korvane gives /usr/libexec/korvane.
  const auto helpers = (exe.parent_path() / ".." / "libexec" / "korvane").lexically_normal();
  const char* path = std::getenv("PATH");
  // An unset or empty PATH gets the helper folder alone, so no empty entry is added, which a PATH
  // search would take as the current folder.
  std::string joined =
      path && *path ? std::string(path) + ":" + helpers.string() : helpers.string();
  setenv("PATH", joined.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  korvane::gtk::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::cout << "korvane " << korvane::product_version << "\n";
      return 0;
    }
    if (arg == "--help") {
      std::cout << usage;
      return 0;
    }
    if (arg == "--automation") {
      options.automation = true;
      continue;
    }
    std::cerr << "korvane: unknown option " << arg << "\n" << usage;
    return 2;
  }
  // This runs before the shell exists, so every later spawn that searches PATH sees the helper
  // folder.
  append_helper_folder_to_path(argv[0]);

  korvane::gtk::GtkShell shell(options);
  return korvane::start(shell, std::cerr);
}
