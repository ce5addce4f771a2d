/*
 * Tests screenshot() with the fake capture tool and a FakeShell standing in for the site window.
 * It checks which rectangle the tool is given for the page's area, when the whole screen is taken
 * instead, how captures are kept and how failures become error text. PaintedScreenshotTest covers
 * a shell that returns the page's own picture, in which case no tool runs.
 */
#include <cmath>
#include <limits>
#include <string>

#include "commands/captures/file_bytes.h"
#include "commands/commands.h"
#include "fake_shell.h"
#include "fake_tools.h"

namespace korvane::testing {
namespace {

// What any failing run of the capture tool is reported as, whatever way it exited.
const std::string permission_message =
    "The screenshot did not work: this desktop lets Korvane read no other window's pixels, so "
    "start Korvane on an X11 session or with XWayland (leave GDK_BACKEND unset).";

class ScreenshotTest : public FakeToolsTest {
 protected:
  FakeShell app;

  // Sets only the outer frame, leaving the inner position and size at FakeWindow's defaults. The
  // tests that use it therefore check calls or the whole-screen case, not a rectangle.
  void open_site_window(double scale, PhysicalPosition position, PhysicalSize size) {
    FakeWindow site;
    site.scale_factor = scale;
    site.outer_position = position;
    site.outer_size = size;
    app.add_window("site", site);
  }

  std::string expected_run(const std::string& rectangle) const {
    return "screencapture -x " + (rectangle.empty() ? "" : rectangle + " ") + "<screenshot>";
  }
};

struct RectangleCase {
  const char* name;
  double scale;
  PhysicalPosition position;
  PhysicalSize size;
  const char* failing_query;  // a shell operation made to fail, or ""
  const char* rectangle;      // the expected "-R" argument, or "" for none
};

// Scales that are not positive finite numbers are taken as 1.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Traced for odd_pixels_left_out: x starts at 3/2 = 1.5, rounded up to 2, and ends at 6/2 = 3,
// rounded down, giving width 1. y runs from -1.5, rounded up to -1, to 2/2 = 1, giving height 2.
// For fractional_scale, 100/1.5 = 66.7 gives 67 and 1101/1.5 = 734 gives a width of 667. A failed
// scale query means scale 1; a failed position or size query means no rectangle at all.
const RectangleCase rectangle_cases[] = {
    {"retina_frame", 2, {0, 60}, {2000, 1776}, "", "-R0,30,1000,888"},
    // A frame of an odd number of pixels at scale 2: the picture starts at the next whole unit.
    {"odd_pixels_left_out", 2, {3, -3}, {3, 5}, "", "-R2,-1,1,2"},
    {"odd_title_bar_left_out", 2, {0, 97}, {2000, 1682}, "", "-R0,49,1000,840"},
    {"negative_origin_kept", 1, {-1920, 30}, {1480, 1068}, "", "-R-1920,30,1480,1068"},
    {"fractional_scale", 1.5, {100, 100}, {1001, 700}, "", "-R67,67,667,466"},
    {"zero_scale_is_one", 0, {10, 20}, {300, 400}, "", "-R10,20,300,400"},
    {"negative_scale_is_one", -2, {10, 20}, {300, 400}, "", "-R10,20,300,400"},
    {"nan_scale_is_one", not_a_number, {10, 20}, {300, 400}, "", "-R10,20,300,400"},
    {"infinite_scale_is_one", infinity, {10, 20}, {300, 400}, "", "-R10,20,300,400"},
    {"scale_query_fails", 2, {10, 20}, {300, 400}, "window_scale_factor", "-R10,20,300,400"},
    {"position_query_fails", 2, {10, 20}, {300, 400}, "window_inner_position", ""},
    {"size_query_fails", 2, {10, 20}, {300, 400}, "window_inner_size", ""},
};

// The page alone: a window manager's title bar and borders around it are no part of the picture.
TEST_F(ScreenshotTest, RectangleOfTheSiteWindowsPage) {
  for (const auto& row : rectangle_cases) {
    SCOPED_TRACE(row.name);
    FakeShell shell;
    FakeWindow site;
    site.scale_factor = row.scale;
    // The outer frame is larger than the page on every side, so a rectangle taken from it would
    // not match the expected one.
    site.outer_position = {row.position.x - 6, row.position.y - 37};
    site.outer_size = {row.size.width + 12, row.size.height + 43};
    site.inner_position = row.position;
    site.physical_inner_size = row.size;
    shell.add_window("site", site);
    // An empty failing_query leaves every query working.
    if (*row.failing_query) shell.failures[row.failing_query] = "no such window";
    // Each row starts from an empty log, so the log holds just that row's run.
    std::filesystem::remove(temp_dir / "tools.log");

    ASSERT_TRUE(screenshot(shell).ok());
    EXPECT_EQ(tool_log(), std::vector<std::string>{expected_run(row.rectangle)});
  }
}

TEST_F(ScreenshotTest, BothPageQueriesAreAskedEvenWhenTheFirstFails) {
  open_site_window(1, {0, 0}, {100, 100});
  // The position query failing does not stop the size query, as the calls show.
  app.failures["window_inner_position"] = "gone";
  ASSERT_TRUE(screenshot(app).ok());
  EXPECT_EQ(app.calls,
            (std::vector<std::string>{"find_window site", "window_scale_factor site",
                                      "window_inner_position site", "window_inner_size site"}));
}

TEST_F(ScreenshotTest, WithoutSiteWindowTheWholeScreenIsCaptured) {
  ASSERT_TRUE(screenshot(app).ok());
  open_site_window(1, {0, 0}, {100, 100});
  // A closed window is treated as no window: both runs take the whole screen.
  app.close_window("site");
  ASSERT_TRUE(screenshot(app).ok());
  EXPECT_EQ(tool_log(), (std::vector<std::string>{expected_run(""), expected_run("")}));
}

TEST_F(ScreenshotTest, EachPictureIsANewCaptureKeptUntilReleased) {
  auto first = screenshot(app);
  auto second = screenshot(app);
  ASSERT_TRUE(first.ok()) << first.error().text;
  ASSERT_TRUE(second.ok()) << second.error().text;
  // The tool is given each capture's own path, in order.
  EXPECT_EQ(capture_paths(), (std::vector<std::string>{first.value().path, second.value().path}));
  EXPECT_NE(first.value().id, second.value().id);
  EXPECT_EQ(first.value().kind.content_type, "image/png");
  // The fake writes its own process id, so two runs give two different pictures.
  const std::string picture = read_text(first.value().path);
  // rfind at 0 checks that the picture starts with "shot ".
  EXPECT_EQ(picture.rfind("shot ", 0), 0u);
  // The reported size is the file's length in bytes.
  EXPECT_EQ(first.value().size, picture.size());
  EXPECT_NE(picture, read_text(second.value().path));
  EXPECT_EQ(capture_files().size(), 2u);
}

TEST_F(ScreenshotTest, FailedCaptureGivesThePermissionMessage) {
  // A non-zero exit and a death by signal give the same message, and neither leaves a file.
  for (const char* exit_as : {"1", "signal"}) {
    SCOPED_TRACE(exit_as);
    setenv("FAKE_SCREENCAPTURE_EXIT", exit_as, 1);
    auto result = screenshot(app);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, permission_message);
    // What the failed tool wrote is no capture to offer later.
    EXPECT_TRUE(capture_files().empty());
  }
}

TEST_F(ScreenshotTest, SystemErrorsArePassedOn) {
  // The tool runs but no picture is left to read, so the file error's text comes back unchanged; a
  // missing tool gives the same text.
  setenv("FAKE_SHOT_CONTENT", "none", 1);
  auto no_file = screenshot(app);
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error().text, "No such file or directory");

  hide_tools();
  auto no_tool = screenshot(app);
  ASSERT_FALSE(no_tool.ok());
  EXPECT_EQ(no_tool.error().text, "No such file or directory");
}

}  // namespace
}  // namespace korvane::testing

namespace korvane::testing {
namespace {

// A site window whose engine paints the page itself (Chromium): its picture is the capture.
class PaintingShell : public FakeShell {
 public:
  // Returns the set picture for any window, so the screen tool is never needed.
  std::optional<Result<Bytes>> page_picture(Window) override { return picture; }
  // The first four bytes of a PNG signature, standing as the page's picture.
  Result<Bytes> picture = Bytes{0x89, 'P', 'N', 'G'};
};

class PaintedScreenshotTest : public FakeToolsTest {
 protected:
  PaintingShell app;
};

TEST_F(PaintedScreenshotTest, ThePagesOwnPictureIsTheCaptureAndTheScreenIsNotRead) {
  app.add_window("site", FakeWindow{});
  auto shot = screenshot(app);
  // The capture is the page's bytes written to a file, and the tool log stays empty.
  ASSERT_TRUE(shot) << shot.error().text;
  EXPECT_TRUE(tool_log().empty());
  auto bytes = read_file(shot.value().path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes.value(), (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(shot.value().kind.name, "screenshot");
}

TEST_F(PaintedScreenshotTest, AFailedPictureIsTheErrorTextAndLeavesNoCapture) {
  app.add_window("site", FakeWindow{});
  // The error's text comes back as the screenshot's error, and nothing is written.
  app.picture = Error{"Chromium has gone"};
  auto shot = screenshot(app);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error().text, "Chromium has gone");
  EXPECT_TRUE(capture_files().empty());
  EXPECT_TRUE(tool_log().empty());
}

}  // namespace
}  // namespace korvane::testing
