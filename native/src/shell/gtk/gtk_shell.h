#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/activity_log.h"
#include "shell/app_config.h"
#include "shell/bridge_gate.h"
#include "shell/gtk/x11_other_window.h"
#include "shell/page_crashes.h"
#include "shell/shell.h"

// GTK types stay out of this header so nothing but the backend sees them.
struct _GtkApplication;
struct _GtkWidget;
struct _GtkWindow;
struct _WebKitWebView;

namespace korvane::chromium {
class ChromiumSite;
}

namespace korvane::gtk {

class WebContexts;

struct ShellOptions {
  bool automation = false;  // let WebKitWebDriver drive the main window's page
};

// The GTK 3 + WebKitGTK backend of the window shell.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellOptions options = {});
  ~GtkShell() override;

  Status run_application(const AppConfig& config) override;
  void register_commands(Dispatcher dispatcher) override;
  void ask_before_quitting(QuitQuestion question) override;

  std::optional<Window> find_window(std::string_view label) override;
  Result<std::optional<ScreenInfo>> monitor_of(Window window) override;
  Result<double> window_scale_factor(Window window) override;
  Result<PhysicalPosition> window_outer_position(Window window) override;
  Result<PhysicalSize> window_outer_size(Window window) override;
  Result<PhysicalPosition> window_inner_position(Window window) override;
  Result<PhysicalSize> window_inner_size(Window window) override;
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
  std::vector<ActivityEvent> take_activity_of_gone_site() override { return chromium_left_.take(); }
  Status copy_text(std::string_view text) override;
  Status open_in_browser(std::string_view address) override;
  std::string engine_version() override;
  std::optional<Result<Bytes>> page_picture(Window window) override;
  std::vector<std::string> site_engines() override;
  std::string site_engine() override { return site_engine_; }
  Result<std::optional<std::string>> choose_site_engine(std::string_view engine) override;

  // Runs once the main window's page has finished loading; the backend's own tests and the
  // benchmarks look at the live windows from here.
  void when_page_loaded(std::function<void()> callback);
  // Ends the event loop as quitting from the menu does once the tester has agreed.
  void quit();
  // What Quit and its key do: asks the tester first where quitting would lose something, and
  // quits at once when asked again while the question stands.
  void quit_when_agreed();

 private:
  struct OpenWindow {
    std::string label;
    _GtkWindow* window = nullptr;
    _WebKitWebView* view = nullptr;
    int min_width = 0;  // the size limits the window was given, in logical pixels
    int min_height = 0;
  };

  void quit_on_end_signals();
  void create_configured_window(const WindowSettings& settings);
  Window add_window(OpenWindow window);
  OpenWindow* find(Window window);
  struct Frame {
    PhysicalPosition position;
    PhysicalSize size;
  };
  Result<Frame> physical_frame(Window window);
  // Where a frame's top-left stands, in application pixels.
  struct FramePlace {
    int x = 0;
    int y = 0;
    bool operator==(const FramePlace&) const = default;
  };
  std::optional<FramePlace> frame_now(Window window);
  Status move_frame(Window window, FramePlace place, std::optional<FramePlace> before);
  void wait_to_show(Window window, const std::function<bool()>& there);
  std::optional<std::string> label_of(_WebKitWebView* view);
  void receive(IncomingCall call, _WebKitWebView* sender);
  void ask_to_quit(const std::string& question);

  // The site window when Chromium shows it: not a GTK window, but a window of the browser's.
  bool is_chromium(Window window) const;
  Result<OpenedWindow> open_chromium_window(std::string_view url, LogicalPosition position,
                                            LogicalSize inner_size);
  Result<Frame> chromium_frame(Window window, bool page);
  std::optional<OtherWindow> chromium_x11_window(bool wait);
  Result<Frame> chromium_x11_frame(OtherWindow x11, bool page);
  Status place_chromium_x11_window(OtherWindow x11);
  Status move_chromium_window(std::optional<LogicalPosition> position,
                              std::optional<LogicalSize> inner_size);
  double main_scale();
  bool read_chromium();
  bool recover_chromium(bool browser_open);
  void note_chromium_crash(std::chrono::system_clock::time_point time, std::string text);
  void close_chromium();
  static char* kept_site_engine_file();
  void take_kept_site_engine();

  ShellOptions options_;
  const AppConfig* config_ = nullptr;
  _GtkApplication* application_ = nullptr;
  std::unique_ptr<WebContexts> contexts_;
  BridgeGate gate_;
  std::map<std::uint64_t, OpenWindow> windows_;
  std::uint64_t next_window_id_ = 1;
  std::function<void()> page_loaded_;
  QuitQuestion quit_question_;
  _GtkWidget* quit_dialog_ = nullptr;     // while the question stands
  std::vector<unsigned> signal_sources_;  // GLib source ids, kept until the shell is destroyed
  std::string site_engine_ = "WebKit";
  std::unique_ptr<chromium::ChromiumSite> chromium_;
  std::uint64_t chromium_window_ = 0;
  std::optional<OtherWindow> chromium_x11_;  // its X window, once found
  std::unique_ptr<ShadowWatch> chromium_shadow_watch_;
  unsigned chromium_watch_ = 0;   // the GLib source that reads the browser's pipe
  std::string chromium_version_;  // of the last Chromium that showed the site
  // Where the site window was last asked to stand, for a browser started again after a crash.
  LogicalPosition chromium_position_;
  LogicalSize chromium_size_;
  ReloadLimit chromium_crashes_;
  // What a Chromium that crashed did, and its crash, for the next read of the site's activity.
  ActivityLog chromium_left_;
};

}  // namespace korvane::gtk
