#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace korvane::testing {

struct FakeWindow {
  std::string label;
  std::string title;
  std::string url;
  LogicalPosition position;  // frame's top-left
  LogicalSize inner_size;
  LogicalSize min_inner_size;  // none: any size goes
  double scale_factor = 1.0;
  // Physical frame, as the screen reports it; set directly by tests of the capture rectangle.
  PhysicalPosition outer_position;
  PhysicalSize outer_size;
  // The page's, where a test sets them; otherwise the frame's.
  std::optional<PhysicalPosition> inner_position;
  std::optional<PhysicalSize> physical_inner_size;
  // What a window manager draws around the page, where it draws: then both physical sizes
  // follow inner_size, as a real window's do.
  std::optional<LogicalSize> frame;
  std::optional<ScreenInfo> screen;
  int focus_requests = 0;
  std::vector<ActivityEvent> activity;  // handed out, then emptied, by take_activity
  bool loading = false;                 // from each load until a test says it finished
};

// An in-memory window shell: windows and screens are plain records, every call is logged,
// and any operation can be made to fail with a chosen text.
class FakeShell : public Shell {
 public:
  // Every call in order, as "operation label", e.g. "load_url site".
  std::vector<std::string> calls;

  // Operation name -> error text it returns instead of succeeding; "placement" makes the
  // placement of a window open_webview_window opens fail, the window opened all the same.
  std::map<std::string, std::string> failures;

  // The screen newly opened windows are placed on, and the frame they get.
  std::optional<ScreenInfo> screen_for_new_windows;
  std::optional<LogicalSize> frame_for_new_windows;

  Window add_window(const std::string& label, FakeWindow window = {});
  FakeWindow* window(const std::string& label);
  void close_window(const std::string& label);

  Status run_application(const AppConfig& config) override;
  void register_commands(Dispatcher dispatcher) override;
  void ask_before_quitting(QuitQuestion question) override;
  std::optional<Window> find_window(std::string_view label) override;
  Result<std::optional<ScreenInfo>> monitor_of(Window window) override;
  Result<double> window_scale_factor(Window window) override;
  Result<PhysicalPosition> window_outer_position(Window window) override;
  Result<PhysicalPosition> window_inner_position(Window window) override;
  Result<PhysicalSize> window_inner_size(Window window) override;
  Result<PhysicalSize> window_outer_size(Window window) override;
  Result<LogicalSize> window_min_inner_size(Window window) override;
  Result<std::string> window_title(Window window) override;
  Result<std::string> window_address(Window window) override;
  Result<OpenedWindow> open_webview_window(std::string_view label, std::string_view url,
                                           std::string_view title, LogicalPosition position,
                                           LogicalSize inner_size) override;
  Status load_url(Window window, std::string_view url) override;
  Status focus_window(Window window) override;
  Status set_window_position(Window window, LogicalPosition position) override;
  Status set_window_size(Window window, LogicalSize inner_size) override;
  Result<bool> page_loading(Window window) override;
  Result<std::vector<ActivityEvent>> take_activity(Window window) override;
  Status copy_text(std::string_view text) override;
  Status open_in_browser(std::string_view address) override;
  std::string engine_version() override;

  Dispatcher registered_dispatcher;
  QuitQuestion quit_question;
  // What copy_text put on the clipboard last.
  std::string clipboard;
  // Every address open_in_browser opened, in order.
  std::vector<std::string> opened_in_browser;

 private:
  FakeWindow* by_id(Window window);
  std::optional<Error> failure(const std::string& operation);
  void log(const std::string& operation, Window window);

  std::map<std::uint64_t, FakeWindow> windows_;
  std::uint64_t next_id_ = 1;
};

}  // namespace korvane::testing
