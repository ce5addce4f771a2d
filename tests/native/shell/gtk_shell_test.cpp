// The GTK backend on a real X display (see CMakeLists.txt: each test runs in a process and on a
// display of its own; the GtkShellAtEveryScale tests run again on doubled desktops). Checks run
// inside the live application once the main page has loaded.
#include "shell/gtk/gtk_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "app/product_config.h"
#include "commands/commands.h"
#include "commands/processes/child_process.h"
#include "png_pixels.h"
#include "xsettings_manager.h"

namespace korvane::gtk {
namespace {

// Runs the app until `check` has run in it with the main page loaded, then quits it, unless
// `quit_when_checked` is false and the check itself ends the app.
void with_running_app(const std::function<void(GtkShell&)>& check, bool quit_when_checked = true) {
  char folder[] = "/tmp/korvane-shell-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(folder) + "/cache").c_str(), 1);
  auto config = build_app_config();
  ASSERT_TRUE(config.ok());
  GtkShell shell;
  shell.register_commands([](BridgeCall, Shell&) { return false; });
  bool checked = false;
  shell.when_page_loaded([&] {
    check(shell);
    checked = true;
    if (quit_when_checked) shell.quit();
  });
  auto ran = shell.run_application(config.value());
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(ran.ok()) << ran.error().text;
  EXPECT_TRUE(checked);
}

int number_from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

struct Screen {
  int width, height, scale;
};

// The desktop comes from CMakeLists.txt: doubled by GDK_SCALE, or by the XSETTINGS manager
// this fixture runs when KORVANE_TEST_DESKTOP_SCALE is set, or not at all. The screen is
// 1440 x 900 logical pixels; sizes in the tests are logical.
class GtkShellAtEveryScale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (int scale = number_from_environment("KORVANE_TEST_DESKTOP_SCALE")) desktop_.emplace(scale);
  }

  static Screen screen() {
    int scale = number_from_environment("GDK_SCALE");
    if (!scale) scale = number_from_environment("KORVANE_TEST_DESKTOP_SCALE");
    if (!scale) scale = 1;
    return {1440 * scale, 900 * scale, scale};
  }

 private:
  std::optional<testing::XSettingsManager> desktop_;
};

TEST_F(GtkShellAtEveryScale, MainWindowOpensCentredAtItsSizeWithItsTitle) {
  with_running_app([](GtkShell& shell) {
    const Screen screen = GtkShellAtEveryScale::screen();
    auto main = shell.find_window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(shell.window_title(*main).value(), "Korvane");

    auto monitor = shell.monitor_of(*main);
    ASSERT_TRUE(monitor.ok() && monitor.value());
    EXPECT_EQ(monitor.value()->width, std::uint32_t(screen.width));
    EXPECT_EQ(monitor.value()->height, std::uint32_t(screen.height));
    EXPECT_EQ(monitor.value()->scale_factor, screen.scale);
    EXPECT_EQ(shell.window_scale_factor(*main).value(), screen.scale);

    auto size = shell.window_outer_size(*main).value();
    EXPECT_EQ(size.width, std::uint32_t(960 * screen.scale));
    EXPECT_EQ(size.height, std::uint32_t(720 * screen.scale));
    auto position = shell.window_outer_position(*main).value();
    EXPECT_EQ(position.x, (screen.width - int(size.width)) / 2);
    EXPECT_EQ(position.y, (screen.height - int(size.height)) / 2);
  });
}

TEST(GtkShell, MainWindowGoesNoSmallerThanItsMinimum) {
  with_running_app([](GtkShell& shell) {
    auto main = *shell.find_window("main");
    ASSERT_TRUE(shell.set_window_size(main, {100, 100}).ok());
    auto size = shell.window_outer_size(main).value();
    EXPECT_EQ(size.width, 420u);
    EXPECT_EQ(size.height, 560u);

    ASSERT_TRUE(shell.set_window_size(main, {1000.4, 640.6}).ok());
    size = shell.window_outer_size(main).value();
    EXPECT_EQ(size.width, 1000u);
    EXPECT_EQ(size.height, 641u);
  });
}

TEST(GtkShell, SiteWindowOpensAndMovesWhereAsked) {
  with_running_app([](GtkShell& shell) {
    auto opened = shell.open_webview_window("site", "about:blank", "Site", {30, 40}, {500, 400});
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    EXPECT_TRUE(opened.value().placement.ok()) << opened.value().placement.error().text;
    const Window site = opened.value().window;
    EXPECT_EQ(shell.find_window("site"), site);
    EXPECT_EQ(shell.window_title(site).value(), "Site");
    auto position = shell.window_outer_position(site).value();
    EXPECT_EQ(position.x, 30);
    EXPECT_EQ(position.y, 40);
    auto size = shell.window_outer_size(site).value();
    EXPECT_EQ(size.width, 500u);
    EXPECT_EQ(size.height, 400u);

    ASSERT_TRUE(shell.set_window_position(site, {200, 100.4}).ok());
    position = shell.window_outer_position(site).value();
    EXPECT_EQ(position.x, 200);
    EXPECT_EQ(position.y, 100);
    EXPECT_TRUE(shell.load_url(site, "about:blank").ok());
    EXPECT_TRUE(shell.focus_window(site).ok());

    auto again = shell.open_webview_window("site", "about:blank", "Site", {0, 0}, {500, 400});
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().text.find("site"), std::string::npos);
  });
}

TEST(GtkShell, EveryOperationOnAnUnknownWindowFails) {
  with_running_app([](GtkShell& shell) {
    const Window gone{9999};
    EXPECT_FALSE(shell.monitor_of(gone).ok());
    EXPECT_FALSE(shell.window_scale_factor(gone).ok());
    EXPECT_FALSE(shell.window_outer_position(gone).ok());
    EXPECT_FALSE(shell.window_outer_size(gone).ok());
    EXPECT_FALSE(shell.load_url(gone, "about:blank").ok());
    EXPECT_FALSE(shell.focus_window(gone).ok());
    EXPECT_FALSE(shell.set_window_position(gone, {0, 0}).ok());
    EXPECT_FALSE(shell.set_window_size(gone, {500, 500}).ok());
    EXPECT_FALSE(shell.find_window("site"));
  });
}

// Four flat colours, one per quarter of the window, as in tests/fixtures/site/pages.
constexpr const char* quadrants_page =
    "data:text/html,<style>html,body{margin:0;height:100%;overflow:hidden}"
    "div{position:fixed;width:50%;height:50%}</style>"
    "<div style='left:0;top:0;background:rgb(200,30,30)'></div>"
    "<div style='right:0;top:0;background:rgb(30,160,60)'></div>"
    "<div style='left:0;bottom:0;background:rgb(40,60,200)'></div>"
    "<div style='right:0;bottom:0;background:rgb(230,200,40)'></div>";

// Pixels that are not their quarter's colour, leaving out the lines between the quarters.
int pixels_off_quadrants(const testing::Picture& picture) {
  const testing::Rgb colours[2][2] = {{{200, 30, 30}, {30, 160, 60}},
                                      {{40, 60, 200}, {230, 200, 40}}};
  const unsigned mid_x = picture.width / 2, mid_y = picture.height / 2;
  int wrong = 0;
  for (unsigned y = 0; y < picture.height; ++y) {
    if (y + 2 > mid_y && y < mid_y + 2) continue;
    for (unsigned x = 0; x < picture.width; ++x) {
      if (x + 2 > mid_x && x < mid_x + 2) continue;
      wrong += picture.at(x, y) != colours[y >= mid_y][x >= mid_x];
    }
  }
  return wrong;
}

void run_events_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    if (!gtk_events_pending()) g_usleep(5000);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
}

// The screenshot command with the real capture tool: the picture is the site window's frame,
// all of it the page's own pixels, whether the scale comes from GDK_SCALE, from the desktop's
// XSETTINGS or from neither.
TEST_F(GtkShellAtEveryScale, ScreenshotOfTheSiteWindowIsThePagesOwnPixels) {
  setenv("PATH", (std::string(KORVANE_TOOL_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
  with_running_app([](GtkShell& shell) {
    ASSERT_TRUE(open_site(shell, quadrants_page).ok());
    auto site = *shell.find_window("site");
    // The page has no way to say it has been painted: it is given until a picture shows it.
    testing::Picture picture;
    for (int attempt = 0; attempt < 50; ++attempt) {
      run_events_for(std::chrono::milliseconds(200));
      auto shot = screenshot(shell);
      ASSERT_TRUE(shot.ok()) << shot.error().text;
      std::ifstream file(shot.value().path, std::ios::binary);
      picture = testing::decode_png({std::istreambuf_iterator<char>(file), {}});
      ASSERT_TRUE(release_capture(shot.value().id).ok());
      if (picture.width > 0 && pixels_off_quadrants(picture) == 0) break;
    }
    auto frame = shell.window_outer_size(site).value();
    EXPECT_EQ(picture.width, frame.width);
    EXPECT_EQ(picture.height, frame.height);
    EXPECT_EQ(pixels_off_quadrants(picture), 0);
    EXPECT_EQ(shell.window_scale_factor(site).value(), GtkShellAtEveryScale::screen().scale);
  });
}

// Should a signal not end the loop, or kill the process instead, the alarm fails the test
// rather than leaving it to hang.
class SignalTimeout {
 public:
  SignalTimeout() { alarm(60); }
  ~SignalTimeout() { alarm(0); }
};

TEST(GtkShell, EndSignalsEndTheEventLoopAsQuitDoes) {
  SignalTimeout timeout;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    // The check does not quit: only the signal can end the loop, and if it killed the process
    // instead, the test would not get past this line.
    with_running_app([&](GtkShell&) { raise(signal_number); }, false);
  }
}

TEST(GtkShell, ASecondSignalDuringTheExitPathIsCaughtToo) {
  SignalTimeout timeout;
  // A logout sends SIGTERM and then SIGHUP: the second comes while start-up ends the recorder.
  auto config = build_app_config();
  ASSERT_TRUE(config.ok());
  char folder[] = "/tmp/korvane-shell-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(folder) + "/cache").c_str(), 1);
  {
    GtkShell shell;
    shell.register_commands([](BridgeCall, Shell&) { return false; });
    shell.when_page_loaded([] { raise(SIGTERM); });
    ASSERT_TRUE(shell.run_application(config.value()).ok());
    raise(SIGHUP);
    raise(SIGTERM);
    SUCCEED() << "the process lived on after the loop had ended";
  }
  std::filesystem::remove_all(folder);
}

struct SignalSets {
  std::uint64_t blocked = ~0ull;
  std::uint64_t ignored = ~0ull;
};

// What a child started as the recorder is sees of its own signals, from /proc/self/status.
SignalSets signals_of_a_child() {
  char folder[] = "/tmp/korvane-shell-test-XXXXXX";
  if (!mkdtemp(folder)) return {};
  const std::string out = std::string(folder) + "/status";
  auto ran = run_to_end({"sh", "-c", "exec cat /proc/self/status > \"$0\"", out});
  std::ifstream file(out);
  SignalSets sets;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("SigBlk:")) sets.blocked = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigIgn:")) sets.ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  std::filesystem::remove_all(folder);
  return ran.ok() && ran.value().succeeded() ? sets : SignalSets{};
}

TEST(GtkShell, ASignalIgnoredAtStartStaysIgnoredButNotInChildren) {
  // As under nohup: closing the terminal must not end the app.
  signal(SIGHUP, SIG_IGN);
  with_running_app([](GtkShell&) {
    struct sigaction hangup {};
    sigaction(SIGHUP, nullptr, &hangup);
    EXPECT_EQ(hangup.sa_handler, SIG_IGN);
    struct sigaction terminate {};
    sigaction(SIGTERM, nullptr, &terminate);
    EXPECT_NE(terminate.sa_handler, SIG_DFL) << "no handler for SIGTERM";
    EXPECT_NE(terminate.sa_handler, SIG_IGN);
    // The recorder must get its interrupt whatever the app catches or ignores. Signals 1 to 31
    // only: glibc's posix_spawn leaves its own internal signals (32, 33) ignored in every child.
    const std::uint64_t classic = (1ull << 31) - 1;
    auto child = signals_of_a_child();
    EXPECT_EQ(child.blocked, 0u);
    EXPECT_EQ(child.ignored & classic, 0u);
  });
  signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace korvane::gtk
