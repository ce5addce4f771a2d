/*
 * Tests how Chromium is launched: the arguments built from a LaunchPlan, the environment passed to
 * it, and where find_chromium looks for the program.
 */
#include "chromium/chromium_launch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvane::chromium {
namespace {

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// small_shared_memory follows as_root only so that both flags vary within one loop.
LaunchPlan plan(bool as_root) {
  return {.program = "/usr/lib/chromium/chromium",
          .data_folder = "/data/korvane/chromium",
          .url = "http://shop.test/",
          .x = -1440,
          .y = 30,
          .width = 1000,
          .height = 860,
          .as_root = as_root,
          .small_shared_memory = as_root};
}

TEST(ChromiumLaunch, APrivateProfileAnAppWindowAtItsPlaceAndNothingOfItsOwnOnTheNetwork) {
  for (bool as_root : {false, true}) {
    SCOPED_TRACE(as_root ? "as root" : "as a user");
    const auto arguments = chromium_arguments(plan(as_root));
    // The program comes first and --app with the URL comes last.
    EXPECT_EQ(arguments.front(), "/usr/lib/chromium/chromium");
    EXPECT_EQ(arguments.back(), "--app=http://shop.test/");
    for (const char* flag :
         {"--remote-debugging-pipe", "--user-data-dir=/data/korvane/chromium/profile",
          "--no-first-run", "--disable-sync", "--disable-extensions",
          "--disable-background-networking", "--disable-component-update",
          "--window-position=-1440,30", "--window-size=1000,860"})
      EXPECT_TRUE(has(arguments, flag)) << flag;
    // The DevTools connection is the pipe, never a port.
    EXPECT_FALSE(has(arguments, "--remote-debugging-port"));
    // Without a sandbox only where Chromium refuses one, and then without its warning bar.
    EXPECT_EQ(has(arguments, "--no-sandbox"), as_root);
    EXPECT_EQ(has(arguments, "--test-type"), as_root);
    // --disable-dev-shm-usage follows small_shared_memory, not as_root.
    EXPECT_EQ(has(arguments, "--disable-dev-shm-usage"), plan(as_root).small_shared_memory);
  }
}

TEST(ChromiumLaunch, ItsConfigurationFolderIsTheAppsWhateverTheAppWasGiven) {
  // Writable char arrays ending in nullptr, in the form of an environ list.
  char home[] = "HOME=/home/tester";
  char config[] = "CHROME_CONFIG_HOME=/home/tester/.config";
  char* inherited[] = {home, config, nullptr};
  const auto environment = chromium_environment(plan(false), inherited);
  // HOME passes through unchanged, while the inherited CHROME_CONFIG_HOME is replaced by the data
  // folder's config.
  EXPECT_EQ(environment,
            (std::vector<std::string>{"HOME=/home/tester",
                                      "CHROME_CONFIG_HOME=/data/korvane/chromium/config"}));
}

TEST(ChromiumLaunch, FoundWhereKorvaneChromiumSaysAndNowhereElseThen) {
  setenv("KORVANE_CHROMIUM", "/bin/true", 1);
  EXPECT_EQ(find_chromium(), "/bin/true");
  setenv("KORVANE_CHROMIUM", "/nonexistent/chromium", 1);
  EXPECT_EQ(find_chromium(), std::nullopt);
  const auto text = std::filesystem::temp_directory_path() / "korvane-not-a-program";
  // A file that is readable but not executable, and below it a directory: neither counts as a
  // program.
  std::ofstream(text) << "text";
  std::filesystem::permissions(text, std::filesystem::perms::owner_read);
  for (const std::string& no_program : {text.string(), std::string("/tmp")}) {
    setenv("KORVANE_CHROMIUM", no_program.c_str(), 1);
    EXPECT_EQ(find_chromium(), std::nullopt) << no_program;
  }
  // Removed and unset so that the lookup below uses the default search.
  std::filesystem::remove(text);
  unsetenv("KORVANE_CHROMIUM");
  // Debian's browser itself where it is installed, never the launcher that prunes the tester's
  // crash dumps.
  if (std::filesystem::exists("/usr/lib/chromium/chromium"))
    EXPECT_EQ(find_chromium(), "/usr/lib/chromium/chromium");
}

}  // namespace
}  // namespace korvane::chromium
