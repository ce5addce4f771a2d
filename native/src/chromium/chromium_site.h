#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/activity_log.h"
#include "chromium/chromium_launch.h"
#include "chromium/chromium_process.h"
#include "chromium/devtools_client.h"
#include "result/result.h"
#include "shell/bridge.h"

namespace korvane::chromium {

// A rectangle on the screen in Chromium's own units (the desktop's logical pixels).
struct Bounds {
  int left = 0, top = 0, width = 0, height = 0;
};

// The site window shown by Chromium: one app window with one page, which the app drives over
// the DevTools pipe as the WebKit backend drives its view. The site's downloads are refused and
// its permission requests denied; a window it opens shows its page in this one instead. What
// the site and the tester do is recorded as in WebKit: the tester's actions by
// `actions_script` in a world of the app's own in each of the site's documents, which the site
// can neither see nor call.
class ChromiumSite {
 public:
  // Starts Chromium (the plan's url is where it goes once everything is recorded).
  static Result<std::unique_ptr<ChromiumSite>> open(const LaunchPlan& plan,
                                                    const std::string& actions_script,
                                                    const std::string& output);
  // Over a browser already running on `devtools` (a test's stand-in), showing `url`.
  static Result<std::unique_ptr<ChromiumSite>> attach(DevtoolsClient& devtools,
                                                      const std::string& url,
                                                      const std::string& actions_script);
  ~ChromiumSite();

  Status navigate(const std::string& url);
  // Between two of the site's pages, so that the previous one does not stand for the next.
  Status show_empty_page();
  Status bring_to_front();
  Result<Bounds> window_bounds();
  // Where the page stands inside the window, and its size.
  Result<Bounds> page_bounds();
  // The page's size alone (innerWidth, innerHeight).
  Result<Bounds> page_size();
  Status set_window_bounds(const Bounds& bounds);
  // The page's own pixels, as PNG.
  Result<Bytes> page_png();
  std::vector<ActivityEvent> take_activity() { return log_.take(); }
  // Whether the page's latest load has neither finished nor failed.
  bool loading() const { return loading_; }
  // "Chromium 156.0.8078.149"
  std::string version() const { return version_; }
  // The address the page shows, as last navigated.
  std::string address() const { return address_; }

  // Handles what the browser sent; false once the window or the browser has gone.
  bool read_available();
  // Whether the page's renderer ended (a crash, a kill) since the last call: the window stays,
  // with Chromium's own page of the crash in the site's place, until the site is loaded again.
  bool take_page_crash() { return std::exchange(page_crashed_, false); }
  // Told of each such crash as it is read, which may be while a call waits for its answer,
  // with nothing more to read afterwards: for the caller to see to it later.
  void on_page_crash(std::function<void()> told) { page_crash_told_ = std::move(told); }
  // Whether the window was closed (by the tester), as against the browser ending by itself.
  bool window_closed() const { return window_closed_; }
  int readable_descriptor() const { return devtools_.readable_descriptor(); }
  // The process group of the browser's processes, whose window is the site's; none for a
  // browser attached to.
  std::optional<pid_t> process_group() const {
    return process_ ? std::optional<pid_t>(process_->id()) : std::nullopt;
  }

 private:
  explicit ChromiumSite(DevtoolsClient& devtools) : devtools_(devtools) {}
  Status start(const std::string& url, const std::string& actions_script);
  Result<nlohmann::json> call(std::string_view method,
                              nlohmann::json params = nlohmann::json::object());
  void handle(const DevtoolsEvent& event);
  void handle_page_event(const DevtoolsEvent& event);
  void take_in_new_window(const nlohmann::json& target);
  void add(ActivityEvent event);
  Result<std::array<int, 4>> measured_sizes();

  std::unique_ptr<ChromiumProcess> process_;
  DevtoolsClient& devtools_;
  std::string target_;
  std::string session_;
  int window_ = 0;
  std::string version_;
  std::string address_;
  bool gone_ = false;
  bool page_crashed_ = false;
  std::function<void()> page_crash_told_;
  bool window_closed_ = false;
  bool loading_ = false;
  ActivityLog log_;
  struct Request {
    std::string method;
    std::string url;
    bool reported = false;
  };
  std::map<std::string, Request> requests_;
  std::set<std::string> new_windows_;  // pages the site opened, waiting for their address
};

// The base64 the protocol carries binary data in.
Result<Bytes> decode_base64(std::string_view text);

}  // namespace korvane::chromium
