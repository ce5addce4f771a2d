// Debian's Chromium itself, on a display of the test's own: it answers on the pipe, shows the
// app's window, keeps out of the tester's own Chromium folders, and leaves no process behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "chromium/chromium_launch.h"
#include "chromium/chromium_process.h"

// The test's own environment is the base for chromium_environment.
extern char** environ;

namespace korvane::chromium {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every process whose command line names the folder: the browser's own and its helpers'.
int processes_naming(const std::string& folder) {
  int found = 0;
  // Entries of /proc that are not processes have no stat, so getline fails and they are skipped,
  // as are zombies.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string state;
    if (!std::getline(stat, state) || state.substr(state.rfind(')') + 2, 1) == "Z") continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    // cmdline holds the arguments separated by NULs, so a plain substring search finds the folder
    // in any of them.
    std::string line((std::istreambuf_iterator<char>(cmdline)), {});
    if (line.find(folder) != std::string::npos) ++found;
  }
  return found;
}

TEST(RealChromium, AnswersOnThePipeInItsOwnFoldersAndLeavesNothingRunning) {
  const auto program = find_chromium();
  ASSERT_TRUE(program) << "no Chromium (install Debian's chromium, or set KORVANE_CHROMIUM)";
  const fs::path root =
      fs::temp_directory_path() / ("korvane-chromium-" + std::to_string(getpid()));
  const fs::path home = root / "home", data = root / "data";
  fs::create_directories(home);
  // HOME points inside the test's root, so the check for ~/.config/chromium below looks only
  // there.
  setenv("HOME", home.c_str(), 1);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (std::string(KORVANE_TOOL_DIR) + ":" + path).c_str(), 1);

  LaunchPlan plan{.program = *program,
                  .data_folder = data.string(),
                  .url = "data:text/html,<title>Quadrants</title>",
                  .x = 0,
                  .y = 30,
                  .width = 800,
                  .height = 600,
                  .as_root = geteuid() == 0};
  auto chromium =
      ChromiumProcess::start(chromium_arguments(plan), chromium_environment(plan, environ),
                             (root / "browser.log").string());
  ASSERT_TRUE(chromium) << chromium.error().text;
  DevtoolsClient& devtools = chromium.value()->devtools();
  // A cold start on a busy machine takes seconds.
  auto version = devtools.call("Browser.getVersion", nlohmann::json::object(), {}, 60s);
  ASSERT_TRUE(version) << version.error().text;
  EXPECT_TRUE(version.value()["product"].get<std::string>().starts_with("Chrome/"));

  bool shown = false;
  // Polls for up to 100 × 100 ms = 10 s, until a page target shows the plan's URL.
  for (int tries = 0; tries < 100 && !shown; ++tries) {
    auto targets = devtools.call("Target.getTargets");
    ASSERT_TRUE(targets) << targets.error().text;
    for (const auto& target : targets.value()["targetInfos"])
      shown = shown || (target["type"] == "page" && target["url"] == plan.url);
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(shown) << "the app's page is not among Chromium's targets";
  // While the browser runs, at least one process names the data folder on its command line.
  EXPECT_GT(processes_naming(data.string()), 0);

  chromium.value()->end();
  // end() returns only when no such process is left, because the count is taken right after it.
  EXPECT_EQ(processes_naming(data.string()), 0);
  EXPECT_FALSE(fs::exists(home / ".config" / "chromium"));
  // The profile lives inside the data folder rather than under HOME.
  EXPECT_TRUE(fs::exists(data / "profile"));
  // The third argument to start is where the browser's output goes.
  EXPECT_GT(fs::file_size(root / "browser.log"), 0u) << "Chromium's output went elsewhere";
  fs::remove_all(root);
}

}  // namespace
}  // namespace korvane::chromium
