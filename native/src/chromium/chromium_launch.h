#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane::chromium {

// Where and how the site's Chromium starts: a window of the app's own, at the site window's
// place, on a profile that is the app's alone.
struct LaunchPlan {
  std::string program;      // Chromium's launcher
  std::string data_folder;  // the app's folder for Chromium: profile/ and config/ inside
  std::string url;
  int x = 0, y = 0, width = 0, height = 0;  // the window, in the desktop's pixels
  bool as_root = false;
  bool small_shared_memory = false;  // /dev/shm, as in a container
};

// KORVANE_CHROMIUM when set, else Debian's Chromium: the browser itself, not its launcher
// /usr/bin/chromium, which deletes old crash dumps in the tester's own ~/.config/chromium
// before it starts it. Nothing when it is no program.
std::optional<std::string> find_chromium();

// Whether /dev/shm holds less than Chromium wants (Debian's launcher draws the line at 3.8 GB):
// it then shares its memory through files instead, as it would crash on large pages otherwise.
bool shared_memory_is_small();

// The command line, program first.
std::vector<std::string> chromium_arguments(const LaunchPlan& plan);

// The environment, as "NAME=value" lines, from the app's own: CHROME_CONFIG_HOME inside the
// app's folder, since Chromium writes its crash reports into ~/.config/chromium otherwise,
// whatever its profile.
std::vector<std::string> chromium_environment(const LaunchPlan& plan, char** inherited);

}  // namespace korvane::chromium
