/*
 * Checks that open_in_browser passes the shell only web addresses, rewritten as the URL parser
 * writes them. Anything else is refused with one message while the shell opens nothing, and the
 * shell's own error text is passed on unchanged.
 */
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "fake_shell.h"

namespace korvane {
namespace {

TEST(OpenInBrowser, OpensOnlyWebAddressesAsTheParserWritesThem) {
  // The second pair shows the rewrite: scheme and host are lowercased and the space in the query
  // is encoded as %20.
  const std::pair<std::string, std::string> opened[] = {
      {"https://github.com/team/shop/issues/new?title=Pay&body=a%20b",
       "https://github.com/team/shop/issues/new?title=Pay&body=a%20b"},
      {"HTTP://Tracker.Test/new?t=a b", "http://tracker.test/new?t=a%20b"},
  };
  for (const auto& [address, href] : opened) {
    // A fresh shell each time, so each list of openings holds only this address.
    testing::FakeShell shell;
    EXPECT_TRUE(open_in_browser(shell, address)) << address;
    EXPECT_EQ(shell.opened_in_browser, std::vector<std::string>{href});
  }
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.test",
                              "smb://share/x", "/team/tests/1", "not an address", ""}) {
    testing::FakeShell shell;
    auto result = open_in_browser(shell, refused);
    ASSERT_FALSE(result) << refused;
    EXPECT_NE(result.error().text.find("Only a web address"), std::string::npos);
    EXPECT_TRUE(shell.opened_in_browser.empty()) << refused;
  }
}

TEST(OpenInBrowser, PassesTheShellsErrorOn) {
  testing::FakeShell shell;
  shell.failures["open_in_browser"] = "Your browser could not be opened: no xdg-open";
  auto result = open_in_browser(shell, "https://tracker.test/new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Your browser could not be opened: no xdg-open");
}

}  // namespace
}  // namespace korvane
