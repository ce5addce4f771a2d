#include "chromium/chromium_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace korvane::chromium {

std::optional<std::string> find_chromium() {
  const char* chosen = std::getenv("KORVANE_CHROMIUM");
  const std::string program = chosen && *chosen ? chosen : "/usr/bin/chromium";
  // access(X_OK) alone says yes to a folder, and to root for a file anyone may run.
  struct stat file {};
  if (stat(program.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
      access(program.c_str(), X_OK) != 0)
    return std::nullopt;
  return program;
}

std::vector<std::string> chromium_arguments(const LaunchPlan& plan) {
  std::vector<std::string> arguments{
      plan.program,
      // Fds 3 and 4: no port that another program on the machine could reach.
      "--remote-debugging-pipe",
      "--user-data-dir=" + plan.data_folder + "/profile",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      // Nothing of its own on the network: the tester's network sees the site's traffic only,
      // and a closed network refuses a storm of these.
      "--disable-background-networking",
      "--disable-component-update",
      // No keyring dialog over the site: the profile is the app's, its passwords nobody's.
      "--password-store=basic",
      "--window-position=" + std::to_string(plan.x) + "," + std::to_string(plan.y),
      "--window-size=" + std::to_string(plan.width) + "," + std::to_string(plan.height),
  };
  // Chromium's sandbox refuses to run as root; without --test-type it then lays a warning bar
  // over the top of the page, which every screenshot would show.
  if (plan.as_root) {
    arguments.push_back("--no-sandbox");
    arguments.push_back("--test-type");
  }
  arguments.push_back("--app=" + plan.url);
  return arguments;
}

std::vector<std::string> chromium_environment(const LaunchPlan& plan, char** inherited) {
  constexpr std::string_view config = "CHROME_CONFIG_HOME=";
  std::vector<std::string> environment;
  for (char** line = inherited; line && *line; ++line)
    if (!std::string_view(*line).starts_with(config)) environment.emplace_back(*line);
  environment.push_back(std::string(config) + plan.data_folder + "/config");
  return environment;
}

}  // namespace korvane::chromium
