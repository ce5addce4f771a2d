/*
 * Checks the commands that list the site engines and switch between them, on a fake shell offering
 * WebKit and Chromium. Switching records the choice and, if the shell reports an address a closed
 * site window showed, opens the site again at that address. Otherwise only the choice changes, and
 * an engine the shell lacks is refused with a message naming it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/commands.h"
#include "fake_shell.h"

namespace korvane {
namespace {

// A shell with a second engine: changing it closes the site window that showed `shown`.
class TwoEngineShell : public testing::FakeShell {
 public:
  std::vector<std::string> site_engines() override { return {"WebKit", "Chromium"}; }
  std::string site_engine() override { return chosen; }
  Result<std::optional<std::string>> choose_site_engine(std::string_view engine) override {
    if (engine != "WebKit" && engine != "Chromium") return Error{"No such browser here"};
    chosen = std::string(engine);
    // shown is the address of the site window the switch closed, empty when none was open.
    return shown;
  }
  std::string chosen = "WebKit";
  std::optional<std::string> shown;
};

TwoEngineShell shell_with_main() {
  TwoEngineShell shell;
  testing::FakeWindow main;
  main.inner_size = {960, 720};
  // A main window with a screen, so that reopening the site has somewhere to be placed.
  main.screen = ScreenInfo{1440, 900, 0, 0, 1.0};
  shell.add_window("main", main);
  return shell;
}

TEST(SiteEngine, TheEnginesOnOfferAndTheChosenOne) {
  TwoEngineShell shell = shell_with_main();
  shell.chosen = "Chromium";
  auto offered = site_engines(shell);
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered.value(),
            (nlohmann::json{{"engines", {"WebKit", "Chromium"}}, {"chosen", "Chromium"}}));
}

TEST(SiteEngine, ASiteThatWasOpenOpensAgainAtItsAddressInTheChosenEngine) {
  TwoEngineShell shell = shell_with_main();
  shell.shown = "http://shop.test/basket?id=3";
  auto chosen = choose_site_engine(shell, "Chromium");
  ASSERT_TRUE(chosen) << chosen.error().text;
  EXPECT_EQ(shell.chosen, "Chromium");
  ASSERT_TRUE(shell.window("site"));
  EXPECT_EQ(shell.window("site")->url, "http://shop.test/basket?id=3");
}

TEST(SiteEngine, WithoutASiteWindowOnlyTheChoiceChanges) {
  TwoEngineShell shell = shell_with_main();
  auto chosen = choose_site_engine(shell, "Chromium");
  ASSERT_TRUE(chosen);
  // With nothing to reopen, the reply is JSON null.
  EXPECT_EQ(chosen.value(), nullptr);
  EXPECT_FALSE(shell.find_window("site"));
}

TEST(SiteEngine, AnEngineNotHereIsRefusedAndNothingChanges) {
  testing::FakeShell webkit_only;
  auto refused = choose_site_engine(webkit_only, "Chromium");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "No such browser here: Chromium");
}

}  // namespace
}  // namespace korvane
