/*
 * Runs site_activity against a fake shell to check that it reads only the window labelled site and
 * empties that window's queue.
 */
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "fake_shell.h"

namespace korvane {
namespace {

TEST(SiteActivity, WithoutASiteWindowThereIsNone) {
  testing::FakeShell shell;
  shell.add_window("main");
  shell.window("main")->activity.push_back({});
  // The main window's event is ignored; the only shell call made is the lookup for site.
  EXPECT_EQ(site_activity(shell).value(), nlohmann::json::array());
  EXPECT_EQ(shell.calls, std::vector<std::string>{"find_window site"});
}

TEST(SiteActivity, HandsTheSiteWindowsEventsOutOnce) {
  testing::FakeShell shell;
  ActivityEvent event;
  event.url = "https://shop.test/";
  shell.add_window("site");
  shell.window("site")->activity = {event, event};
  EXPECT_EQ(site_activity(shell).value().size(), 2u);
  // Events are handed out once: the second call finds an emptied queue.
  EXPECT_EQ(site_activity(shell).value(), nlohmann::json::array());
}

TEST(SiteActivity, PassesTheShellsErrorOn) {
  testing::FakeShell shell;
  shell.add_window("site");
  shell.failures["take_activity"] = "The window is no longer open";
  auto result = site_activity(shell);
  ASSERT_FALSE(result);
  // The shell's error text reaches the caller unchanged.
  EXPECT_EQ(result.error().text, "The window is no longer open");
}

}  // namespace
}  // namespace korvane
