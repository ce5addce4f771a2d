#include "chromium/chromium_launch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace korvane::chromium {

namespace {

// access(X_OK) alone says yes to a folder, and to root for a file anyone may run.
bool is_program(const std::string& path) {
  struct stat file {};
  return stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_chromium() {
  const char* chosen = std::getenv("KORVANE_CHROMIUM");
  if (chosen && *chosen)
    return is_program(chosen) ? std::optional<std::string>(chosen) : std::nullopt;
  for (const char* program : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"})
    if (is_program(program)) return program;
  return std::nullopt;
}

bool shared_memory_is_small() {
  constexpr unsigned long long wanted = 4080218931ULL;
  struct statvfs shared {};
  if (statvfs("/dev/shm", &shared) != 0) return true;
  return static_cast<unsigned long long>(shared.f_bavail) * shared.f_frsize < wanted;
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
      // No search for screens to cast to on the tester's network.
      "--media-router=0",
      // No keyring dialog over the site: the profile is the app's, its passwords nobody's.
      "--password-store=basic",
      "--window-position=" + std::to_string(plan.x) + "," + std::to_string(plan.y),
      "--window-size=" + std::to_string(plan.width) + "," + std::to_string(plan.height),
  };
  if (plan.small_shared_memory) arguments.push_back("--disable-dev-shm-usage");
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
