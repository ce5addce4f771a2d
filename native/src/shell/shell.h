#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"
#include "shell/activity_event.h"
#include "shell/bridge.h"

namespace korvane {

struct AppConfig;

// Physical pixels, as the screen reports them; scale_factor turns them into logical units.
struct ScreenInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  double scale_factor = 1.0;
  // The part of the screen that windows may use, panels and docks excluded, where the desktop
  // says so; a zero width means it does not, and the whole screen counts.
  std::int32_t work_x = 0;
  std::int32_t work_y = 0;
  std::uint32_t work_width = 0;
  std::uint32_t work_height = 0;
};

// A scale factor that cannot divide sensibly (zero, negative, not finite) would turn every
// position into infinity or a sign flip; it is read as no scaling at all.
inline double usable_scale(double scale_factor) {
  return std::isfinite(scale_factor) && scale_factor > 0 ? scale_factor : 1.0;
}

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Logical units are never rounded on our side; the backend converts them to pixels.
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// An open window as the shell knows it. Ids are never reused within a run, so a handle to a
// closed window stays harmless: every operation on it fails or does nothing.
struct Window {
  std::uint64_t id = 0;
  bool operator==(const Window&) const = default;
};

// A window just opened, and whether its frame stands where it was asked to: a window manager
// may keep a new window where it placed it by its own rule.
struct OpenedWindow {
  Window window;
  Status placement = success();
};

// Asked when the tester quits (Quit, its key, closing the main window): the question to put to
// them first, or nothing when quitting loses nothing.
using QuitQuestion = std::function<std::optional<std::string>()>;

// The window shell: the only way commands and start-up reach windows, screens and the event
// loop. One backend per platform implements it; tests use an in-memory fake.
class Shell {
 public:
  virtual ~Shell() = default;

  // Creates the main window, serves the tester page and runs the event loop. Returns only
  // with an error when the application cannot be built, or with success once it has ended:
  // the last window closed, Quit, or the process was asked to end (SIGTERM, SIGINT, SIGHUP on
  // Linux), which ends the loop the same way Quit does so that start-up's exit path still runs.
  virtual Status run_application(const AppConfig& config) = 0;
  virtual void register_commands(Dispatcher dispatcher) = 0;
  // The tester quits only once they have answered the question, or asked to quit again while
  // it stands; the end signals never ask.
  virtual void ask_before_quitting(QuitQuestion question) = 0;

  virtual std::optional<Window> find_window(std::string_view label) = 0;
  virtual Result<std::optional<ScreenInfo>> monitor_of(Window window) = 0;
  virtual Result<double> window_scale_factor(Window window) = 0;
  virtual Result<PhysicalPosition> window_outer_position(Window window) = 0;
  virtual Result<PhysicalSize> window_outer_size(Window window) = 0;
  // The window's content, its page, without the frame a window manager draws around it.
  virtual Result<PhysicalPosition> window_inner_position(Window window) = 0;
  virtual Result<PhysicalSize> window_inner_size(Window window) = 0;
  // The smallest inner size the window accepts; zero where it has no limit.
  virtual Result<LogicalSize> window_min_inner_size(Window window) = 0;
  virtual Result<std::string> window_title(Window window) = 0;
  // The address of the page the window shows, as the engine has it (query and all).
  virtual Result<std::string> window_address(Window window) = 0;
  // Fails only when no window opens; a window the window manager keeps elsewhere than
  // `position` (its frame's top-left) is open all the same, with its placement's failure.
  virtual Result<OpenedWindow> open_webview_window(std::string_view label, std::string_view url,
                                                   std::string_view title, LogicalPosition position,
                                                   LogicalSize inner_size) = 0;
  // Shows an empty page first, so that the previous page is not taken for the new one while
  // it loads.
  virtual Status load_url(Window window, std::string_view url) = 0;
  // Whether the page of a window from open_webview_window is still loading: its latest load
  // has neither finished nor failed.
  virtual Result<bool> page_loading(Window window) = 0;
  virtual Status focus_window(Window window) = 0;
  // Fails, the window moved or not, when the frame is not at the place after all the backend
  // does to have it there: the window manager refused.
  virtual Status set_window_position(Window window, LogicalPosition position) = 0;
  virtual Status set_window_size(Window window, LogicalSize inner_size) = 0;
  // What the page of a window from open_webview_window did since the previous call, oldest
  // first; the shell hands each event out once.
  virtual Result<std::vector<ActivityEvent>> take_activity(Window window) = 0;
  // What a site window that went by itself did last (a browser given up after its crashes),
  // handed out once, while no site window is open.
  virtual std::vector<ActivityEvent> take_activity_of_gone_site() { return {}; }
  // Puts the text on the system clipboard, for the tester to paste elsewhere.
  virtual Status copy_text(std::string_view text) = 0;
  // Opens the address in the tester's own web browser, outside the app.
  virtual Status open_in_browser(std::string_view address) = 0;
  // The web engine the site runs in, with its version, e.g. "WebKitGTK 2.40.5".
  virtual std::string engine_version() = 0;

  // The page's own picture as PNG, where the engine showing it makes one (the site in
  // Chromium); nothing where the screen is to be read instead.
  virtual std::optional<Result<Bytes>> page_picture(Window) { return std::nullopt; }
  // The engines that can show the site on this machine ("WebKit" first), and the one chosen.
  virtual std::vector<std::string> site_engines() { return {"WebKit"}; }
  virtual std::string site_engine() { return "WebKit"; }
  // The next site window opens in `engine`. A site window open in another engine closes, and
  // the answer is the address it showed, for the caller to open there again.
  virtual Result<std::optional<std::string>> choose_site_engine(std::string_view engine) {
    if (engine != "WebKit") return Error{"No such browser here: " + std::string(engine)};
    return std::optional<std::string>{};
  }
};

}  // namespace korvane
