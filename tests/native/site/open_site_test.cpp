/*
 * Checks open_site against a fake shell that records each call and can be made to fail any named
 * operation. The site window goes to the left of the main window's screen and the main window to a
 * column at its right edge, in logical pixels after dividing by the screen's scale. A second call
 * reuses and focuses the site window, and a failure before the site is shown leaves every window
 * as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "fake_shell.h"

namespace korvane {
namespace {

using testing::FakeShell;
using testing::FakeWindow;

// Sizes and origins are in device pixels: at scale 2 this screen is 1440 x 900 logical.
const ScreenInfo retina_laptop{2880, 1800, 0, 0, 2.0};
const ScreenInfo plain_1280{1280, 800, 0, 0, 1.0};

// A window's expected logical position and inner size, the page's area without any frame.
struct Placement {
  LogicalPosition position;
  LogicalSize size;
};

// EXPECT_DOUBLE_EQ tolerates rounding, so fractional places such as 812.5 still compare; the label
// names the window that is off.
void expect_placed(const FakeWindow& window, const Placement& expected) {
  EXPECT_DOUBLE_EQ(window.position.x, expected.position.x) << window.label;
  EXPECT_DOUBLE_EQ(window.position.y, expected.position.y) << window.label;
  EXPECT_DOUBLE_EQ(window.inner_size.width, expected.size.width) << window.label;
  EXPECT_DOUBLE_EQ(window.inner_size.height, expected.size.height) << window.label;
}

// The main window as start-up leaves it: 960 x 720, centred on its screen, no narrower than 420.
FakeShell shell_with_main_on(std::optional<ScreenInfo> screen) {
  FakeShell shell;
  FakeWindow main;
  // Centred for 960 x 720 on 1440 x 900: (1440 - 960) / 2 = 240 and (900 - 720) / 2 = 90.
  main.position = {240, 90};
  main.inner_size = {960, 720};
  main.min_inner_size = {420, 560};
  main.screen = screen;
  shell.add_window("main", main);
  return shell;
}

struct LayoutCase {
  std::string name;
  ScreenInfo screen;
  Placement site;
  Placement main;
};

// Test listings then name the case instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class WorkedLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WorkedLayouts, SplitTheMainWindowsScreenAtTheColumn) {
  const LayoutCase& c = GetParam();
  // The screen is divided by its scale. In secondary_left_of_primary, the origin -3840 and width
  // 3840 at scale 2 become -1920 and 1920, so the site spans -1920 to -440. In scale_1_5, 1500 /
  // 1.5 = 1000 for both origin and width; 35 % of that is 350, raised to 420, and the main window
  // starts at 1000 + 580 = 1580.
  FakeShell shell = shell_with_main_on(c.screen);

  ASSERT_TRUE(open_site(shell, "https://example.com/").ok());

  ASSERT_NE(shell.window("site"), nullptr);
  expect_placed(*shell.window("site"), c.site);
  expect_placed(*shell.window("main"), c.main);
}

// The expectations put both windows 30 below the top of the screen and 40 shorter than it. The
// main window's column is 35 % of the width, at most 440 and at least its minimum of 420. In
// plain_1280, 35 % of 1280 is 448, held to 440, so the site gets 840 and the main window starts at
// x 840.
INSTANTIATE_TEST_SUITE_P(
    Screens, WorkedLayouts,
    ::testing::Values(
        LayoutCase{"retina_1440", retina_laptop, {{0, 30}, {1000, 860}}, {{1000, 30}, {440, 860}}},
        LayoutCase{"plain_1280", plain_1280, {{0, 30}, {840, 760}}, {{840, 30}, {440, 760}}},
        // A column of 35 % would be 358.4, narrower than the main window can be: it takes its
        // minimum at the right edge, and the site window the rest.
        LayoutCase{"narrow_1024_below_the_minimum",
                   {1024, 768, 0, 0, 1.0},
                   {{0, 30}, {604, 728}},
                   {{604, 30}, {420, 728}}},
        LayoutCase{"column_of_35_percent_above_the_minimum",
                   {1250, 800, 0, 0, 1.0},
                   {{0, 30}, {812.5, 760}},
                   {{812.5, 30}, {437.5, 760}}},
        LayoutCase{"narrower_than_the_minimum_itself",
                   {400, 600, 0, 0, 1.0},
                   {{0, 30}, {0, 560}},
                   {{0, 30}, {420, 560}}},
        LayoutCase{"secondary_left_of_primary",
                   {3840, 2160, -3840, 0, 2.0},
                   {{-1920, 30}, {1480, 1040}},
                   {{-440, 30}, {440, 1040}}},
        LayoutCase{"secondary_above_and_left",
                   {1920, 1080, -1920, -1080, 1.0},
                   {{-1920, -1050}, {1480, 1040}},
                   {{-440, -1050}, {440, 1040}}},
        // Fractional scales divide through without rounding.
        LayoutCase{"scale_1_5",
                   {1500, 900, 1500, 0, 1.5},
                   {{1000, 30}, {580, 560}},
                   {{1580, 30}, {420, 560}}}),
    [](const auto& info) { return info.param.name; });

// A scale the screen cannot really have must not send a window to infinity.
class UnusableScale : public ::testing::TestWithParam<double> {};

// Each unusable value must give the plain_1280 layout, as a scale of 1 would.
TEST_P(UnusableScale, IsReadAsOne) {
  ScreenInfo screen = plain_1280;
  screen.scale_factor = GetParam();
  FakeShell shell = shell_with_main_on(screen);

  ASSERT_TRUE(open_site(shell, "https://example.com/").ok());

  expect_placed(*shell.window("site"), {{0, 30}, {840, 760}});
  expect_placed(*shell.window("main"), {{840, 30}, {440, 760}});
}

INSTANTIATE_TEST_SUITE_P(Scales, UnusableScale,
                         ::testing::Values(0.0, -0.0, -2.0,
                                           std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity()));

TEST(OpenSite, OpensTheSiteWindowBeforeSizingAndMovingTheMainWindow) {
  FakeShell shell = shell_with_main_on(retina_laptop);

  ASSERT_TRUE(open_site(shell, "https://example.com/shop").ok());

  // The main window's screen, sizes, scale and minimum are read first. Then the site window is
  // opened and measured, and only then is the main window sized and moved; the site window is not
  // resized here.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{
                             "find_window main",
                             "monitor_of main",
                             "window_outer_size main",
                             "window_inner_size main",
                             "window_scale_factor main",
                             "window_min_inner_size main",
                             "find_window site",
                             "open_webview_window site",
                             "window_outer_size site",
                             "window_inner_size site",
                             "window_scale_factor site",
                             "set_window_size main",
                             "set_window_position main",
                         }));
  const FakeWindow& site = *shell.window("site");
  EXPECT_EQ(site.title, "Site under test");
  EXPECT_EQ(site.url, "https://example.com/shop");
  // A newly opened site window gets no focus request.
  EXPECT_EQ(site.focus_requests, 0);
}

// A window manager's frames stand side by side in the columns, the pages inside them; the
// column takes the main window's frame as its minimum.
TEST(OpenSite, TheFramesFillTheColumns) {
  FakeShell shell = shell_with_main_on(plain_1280);
  shell.window("main")->frame = LogicalSize{12, 43};
  shell.frame_for_new_windows = LogicalSize{12, 43};

  ASSERT_TRUE(open_site(shell, "https://example.com/").ok());

  // The columns keep their outer widths of 840 and 440 and height of 760, and the pages lose the
  // frame: 840 - 12 = 828, 440 - 12 = 428 and 760 - 43 = 717.
  expect_placed(*shell.window("site"), {{0, 30}, {828, 717}});
  expect_placed(*shell.window("main"), {{840, 30}, {428, 717}});
  // A new window's frame equal to the main one's means the size given at opening already fits.
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "set_window_size site"), 0);
}

// The site window's frame is known only once it is open: a frame unlike the main window's
// (another kind of window to the window manager) gets the page sized again.
TEST(OpenSite, ASiteFrameUnlikeTheMainOnesIsSizedAgain) {
  FakeShell shell = shell_with_main_on(plain_1280);
  shell.window("main")->frame = LogicalSize{12, 43};
  shell.frame_for_new_windows = LogicalSize{2, 20};

  ASSERT_TRUE(open_site(shell, "https://example.com/").ok());

  // The site's own frame replaces the main one's: 840 - 2 = 838 and 760 - 20 = 740.
  expect_placed(*shell.window("site"), {{0, 30}, {838, 740}});
}

// Panels and docks (the work area) are left free; the screen's own origin does not count.
TEST(OpenSite, ThePanelsAreLeftFree) {
  ScreenInfo with_panels = plain_1280;
  with_panels.work_x = 100;  // a dock at the left
  with_panels.work_y = 32;   // a panel at the top
  with_panels.work_width = 1180;
  with_panels.work_height = 768;
  FakeShell shell = shell_with_main_on(with_panels);

  ASSERT_TRUE(open_site(shell, "https://example.com/").ok());

  // 35 % of the 1180 work width is 413, raised to 420, so the site is 760 wide and the main window
  // starts at 100 + 760 = 860. The y position is 32 + 30 = 62 and the height 768 - 40 = 728.
  expect_placed(*shell.window("site"), {{100, 62}, {760, 728}});
  expect_placed(*shell.window("main"), {{860, 62}, {420, 728}});
}

TEST(OpenSite, LoadsTheNormalisedAddress) {
  // Scheme and host are lowercased, an empty path becomes /, the default port and dot segments are
  // dropped, query and fragment stay, and surrounding spaces are trimmed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTPS://Shop.Example.COM", "https://shop.example.com/"},
      {"http://example.com:80/a/../b?q=1#top", "http://example.com/b?q=1#top"},
      {"  https://example.com/padded  ", "https://example.com/padded"},
      {"about:blank", "about:blank"},
  };
  for (const auto& [given, loaded] : cases) {
    FakeShell shell = shell_with_main_on(plain_1280);
    ASSERT_TRUE(open_site(shell, given).ok()) << given;
    EXPECT_EQ(shell.window("site")->url, loaded) << given;
  }
}

TEST(OpenSite, TwiceInARowReusesTheSiteWindowAndBringsItToTheFront) {
  FakeShell shell = shell_with_main_on(plain_1280);

  ASSERT_TRUE(open_site(shell, "https://first.example/").ok());
  shell.window("main")->position = {10, 10};  // the tester drags the checklist away
  ASSERT_TRUE(open_site(shell, "https://second.example/").ok());

  const FakeWindow& site = *shell.window("site");
  EXPECT_EQ(site.url, "https://second.example/");
  // Reuse asks for focus once and opens no second window.
  EXPECT_EQ(site.focus_requests, 1);
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "open_webview_window site"), 1);
  expect_placed(*shell.window("main"), {{840, 30}, {440, 760}});
}

TEST(OpenSite, KeepsASiteWindowTheTesterMoved) {
  FakeShell shell = shell_with_main_on(plain_1280);
  ASSERT_TRUE(open_site(shell, "https://example.com/").ok());
  FakeWindow& site = *shell.window("site");
  site.position = {300, 200};
  site.inner_size = {500, 400};

  ASSERT_TRUE(open_site(shell, "https://example.com/again").ok());

  // A reused site window keeps the place and size the tester gave it and only changes address,
  // while the main window still goes back to its column.
  expect_placed(site, {{300, 200}, {500, 400}});
  EXPECT_EQ(site.url, "https://example.com/again");
  expect_placed(*shell.window("main"), {{840, 30}, {440, 760}});
}

TEST(OpenSite, AClosedSiteWindowIsOpenedAgainAtTheLeft) {
  FakeShell shell = shell_with_main_on(plain_1280);
  ASSERT_TRUE(open_site(shell, "https://example.com/").ok());
  shell.window("site")->position = {300, 200};
  shell.close_window("site");

  ASSERT_TRUE(open_site(shell, "https://example.com/").ok());

  // Once closed, the site window counts as new again: it takes the left column, its old place is
  // forgotten and it gets no focus.
  expect_placed(*shell.window("site"), {{0, 30}, {840, 760}});
  EXPECT_EQ(shell.window("site")->focus_requests, 0);
}

struct FailureCase {
  std::string name;
  std::string url;
  bool has_main;
  std::optional<ScreenInfo> screen;
  bool site_open;
  std::string failing_operation;
  std::string expected_error;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReportTheTextAndLeaveTheMainWindowAlone) {
  const FailureCase& c = GetParam();
  FakeShell shell;
  if (c.has_main) shell = shell_with_main_on(c.screen);
  if (c.site_open) {
    FakeWindow site;
    site.url = "https://before.example/";
    shell.add_window("site", site);
  }
  if (!c.failing_operation.empty()) shell.failures[c.failing_operation] = "the shell says no";
  // Copied before the call so the main window's place and size can be compared after it.
  const FakeWindow main_before = c.has_main ? *shell.window("main") : FakeWindow{};

  Result<nlohmann::json> result = open_site(shell, c.url);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, c.expected_error);
  if (c.has_main)
    expect_placed(*shell.window("main"), {main_before.position, main_before.inner_size});
  const FakeWindow* site = shell.window("site");
  // A failure neither opens nor closes a site window, and one already there keeps its address and
  // gets no focus.
  EXPECT_EQ(site != nullptr, c.site_open);
  if (site) {
    EXPECT_EQ(site->url, "https://before.example/");
    EXPECT_EQ(site->focus_requests, 0);
  }
  // No call may start with set_window: rfind at position 0 matches only a prefix.
  for (const std::string& call : shell.calls) {
    EXPECT_NE(call.rfind("set_window", 0), 0u) << call;
  }
}

// Bad addresses are quoted exactly as received, spaces included, though a valid address is
// trimmed; a failing shell operation passes the shell's own text on.
INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(FailureCase{"bare_host_name", "example.com", true, plain_1280, false, "",
                                  "Not a valid address: example.com"},
                      FailureCase{"empty", "", true, plain_1280, false, "",
                                  "Not a valid address: "},
                      FailureCase{"text_kept_as_received", " shop .example ", true, plain_1280,
                                  false, "", "Not a valid address:  shop .example "},
                      FailureCase{"relative_path", "/checkout", true, plain_1280, true, "",
                                  "Not a valid address: /checkout"},
                      FailureCase{"no_main_window", "https://example.com/", false, std::nullopt,
                                  false, "", "No main window"},
                      FailureCase{"screen_query_fails", "https://example.com/", true, plain_1280,
                                  false, "monitor_of", "the shell says no"},
                      FailureCase{"main_window_on_no_screen", "https://example.com/", true,
                                  std::nullopt, false, "", "No screen found"},
                      FailureCase{"site_window_cannot_open", "https://example.com/", true,
                                  plain_1280, false, "open_webview_window", "the shell says no"},
                      FailureCase{"site_window_cannot_navigate", "https://example.com/", true,
                                  plain_1280, true, "load_url", "the shell says no"}),
    [](const auto& info) { return info.param.name; });

TEST(OpenSite, AnInvalidAddressTouchesNoWindow) {
  FakeShell shell = shell_with_main_on(plain_1280);
  ASSERT_FALSE(open_site(shell, "not a url").ok());
  // The address is checked before the shell is asked anything, not even find_window.
  EXPECT_TRUE(shell.calls.empty());
}

TEST(OpenSite, AMinimumThatCannotBeReadLeavesTheColumnAsComputed) {
  FakeShell shell = shell_with_main_on(ScreenInfo{1024, 768, 0, 0, 1.0});
  // Both the stored minimum and its query are taken away, so 420 can come from neither.
  shell.window("main")->min_inner_size = {};
  shell.failures["window_min_inner_size"] = "the shell says no";

  ASSERT_TRUE(open_site(shell, "https://example.com/").ok());

  // 35 % of 1024 is 358.4; with no minimum to raise it, the site gets 1024 - 358.4 = 665.6.
  expect_placed(*shell.window("site"), {{0, 30}, {665.6, 728}});
  expect_placed(*shell.window("main"), {{665.6, 30}, {358.4, 728}});
}

// reply is the JSON the call must return; nullptr stands for JSON null.
struct PlacementCase {
  std::string name;
  bool site_open;
  std::string failing_operation;
  nlohmann::json reply;
};

void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class Placements : public ::testing::TestWithParam<PlacementCase> {};

// A window manager may keep a window where it placed it: the site is open all the same, and the
// reply tells the page so, for the tester to set the windows side by side.
TEST_P(Placements, AreTold) {
  const PlacementCase& c = GetParam();
  FakeShell shell = shell_with_main_on(plain_1280);
  if (c.site_open) shell.add_window("site");
  // The failure named placement stands for the window manager keeping the new site window where it
  // chose.
  if (!c.failing_operation.empty()) shell.failures[c.failing_operation] = "the shell says no";

  Result<nlohmann::json> reply = open_site(shell, "https://example.com/");

  ASSERT_TRUE(reply.ok()) << reply.error().text;
  EXPECT_EQ(reply.value(), c.reply);
  EXPECT_EQ(shell.window("site")->url, "https://example.com/");
}

const nlohmann::json refused = {{"placement", "refused"}};

// A null reply means both windows went where asked; if either was kept elsewhere, the reply is
// placement refused and the call still succeeds.
INSTANTIATE_TEST_SUITE_P(Table, Placements,
                         ::testing::Values(PlacementCase{"both_held", false, "", nullptr},
                                           PlacementCase{"site_window_kept_elsewhere", false,
                                                         "placement", refused},
                                           PlacementCase{"main_window_kept_elsewhere", false,
                                                         "set_window_position", refused},
                                           PlacementCase{"site_window_reused", true, "", nullptr},
                                           PlacementCase{"site_window_reused_main_kept_elsewhere",
                                                         true, "set_window_position", refused}),
                         [](const auto& info) { return info.param.name; });

// Once the site is on screen, what follows is cosmetic and must not turn success into failure.
class SecondaryFailures : public ::testing::TestWithParam<std::string> {};

TEST_P(SecondaryFailures, AreIgnored) {
  FakeShell shell = shell_with_main_on(plain_1280);
  shell.add_window("site");
  shell.failures[GetParam()] = "the shell says no";

  ASSERT_TRUE(open_site(shell, "https://example.com/").ok());

  EXPECT_EQ(shell.window("site")->url, "https://example.com/");
  // The main window's move is still the last call: a failing focus or resize does not stop the
  // steps after it.
  EXPECT_EQ(shell.calls.back(), "set_window_position main");
}

INSTANTIATE_TEST_SUITE_P(Operations, SecondaryFailures,
                         ::testing::Values("focus_window", "set_window_position",
                                           "set_window_size"));

}  // namespace
}  // namespace korvane
