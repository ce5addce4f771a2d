/*
 * Checks that site_load answers {"loading": true} from each open_site until the "site" window's
 * loading flag is cleared or the window is closed, and answers {"loading": false} when no site
 * window exists. It also checks that an error from the shell's page_loading call comes back as
 * site_load's error, with its text unchanged.
 */
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "fake_shell.h"

namespace korvane {
namespace {

using testing::FakeShell;

const nlohmann::json loading{{"loading", true}};
const nlohmann::json not_loading{{"loading", false}};

// One window, "main", on a 1440x900 screen, and windows opened later are given that same screen,
// so the site window that open_site opens reports a screen too.
FakeShell shell_with_main_window() {
  FakeShell shell;
  testing::FakeWindow main;
  main.screen = ScreenInfo{.width = 1440, .height = 900};
  shell.add_window("main", main);
  shell.screen_for_new_windows = main.screen;
  return shell;
}

TEST(SiteLoad, FollowsEachLoadOfTheSiteWindowUntilItEnds) {
  FakeShell shell = shell_with_main_window();
  EXPECT_EQ(site_load(shell).value(), not_loading);

  ASSERT_TRUE(open_site(shell, "https://shop.test/"));
  EXPECT_EQ(site_load(shell).value(), loading);
  // The fake never finishes a load by itself; clearing the flag is how a test ends it.
  shell.window("site")->loading = false;
  EXPECT_EQ(site_load(shell).value(), not_loading);

  // The next test's site loads in the same window.
  ASSERT_TRUE(open_site(shell, "https://shop.test/basket"));
  EXPECT_EQ(site_load(shell).value(), loading);
  shell.close_window("site");
  // A closed site window counts as not loading, not as an error.
  EXPECT_EQ(site_load(shell).value(), not_loading);
}

TEST(SiteLoad, PassesTheShellsErrorOn) {
  FakeShell shell = shell_with_main_window();
  shell.add_window("site");
  // The window exists, so the error can only come from the failure set for page_loading.
  shell.failures["page_loading"] = "The window is no longer open";
  auto result = site_load(shell);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "The window is no longer open");
}

}  // namespace
}  // namespace korvane
