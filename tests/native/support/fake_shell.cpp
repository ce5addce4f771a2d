/*
 * Implements FakeShell over a map of FakeWindow records keyed by ids that start at 1 and only
 * grow. Each Shell override first appends itself to calls, then returns the error set for its name
 * in failures, if any. Otherwise it answers from the window record, with "window is closed" for an
 * id no longer in the map. When a window has a frame, its physical sizes are computed from its
 * logical inner size and scale rather than read from the stored fields.
 */
#include "fake_shell.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace korvane::testing {
namespace {

// Rounds each side to the nearest pixel: 1440 at scale 1.25 gives 1800, and 801 at 1.5 gives 1202,
// since lround rounds halves away from zero.
PhysicalSize physical(double width, double height, double scale) {
  return {std::uint32_t(std::lround(width * scale)), std::uint32_t(std::lround(height * scale))};
}

}  // namespace

// The label passed in overrides any label set in the record. Ids are never reused, so a handle to
// a closed window stays dead even after a new window takes its label.
Window FakeShell::add_window(const std::string& label, FakeWindow window) {
  window.label = label;
  Window handle{next_id_++};
  windows_[handle.id] = std::move(window);
  return handle;
}

// Map order is ascending id, so with a repeated label the earliest window still open is found.
FakeWindow* FakeShell::window(const std::string& label) {
  for (auto& [id, w] : windows_)
    if (w.label == label) return &w;
  return nullptr;
}

void FakeShell::close_window(const std::string& label) {
  // Closes every window that has the label, not just the first one.
  std::erase_if(windows_, [&](const auto& entry) { return entry.second.label == label; });
}

FakeWindow* FakeShell::by_id(Window window) {
  auto found = windows_.find(window.id);
  return found == windows_.end() ? nullptr : &found->second;
}

// The entry stays in failures, so every later call of that operation fails too, until the test
// erases it.
std::optional<Error> FakeShell::failure(const std::string& operation) {
  auto found = failures.find(operation);
  if (found == failures.end()) return std::nullopt;
  return Error{found->second};
}

void FakeShell::log(const std::string& operation, Window window) {
  auto* w = by_id(window);
  // E.g. "load_url site"; the label is "?" when the id belongs to no open window.
  calls.push_back(operation + " " + (w ? w->label : "?"));
}

Status FakeShell::run_application(const AppConfig&) {
  calls.push_back("run_application");
  // The call is logged before the failure check, so a failed call still shows in calls; each
  // override below keeps this order.
  if (auto e = failure("run_application")) return *e;
  return success();
}

void FakeShell::register_commands(Dispatcher dispatcher) {
  registered_dispatcher = std::move(dispatcher);
}

void FakeShell::ask_before_quitting(QuitQuestion question) { quit_question = std::move(question); }

std::optional<Window> FakeShell::find_window(std::string_view label) {
  // Logged by label, so a lookup that finds nothing is recorded as well.
  calls.push_back("find_window " + std::string(label));
  for (auto& [id, w] : windows_)
    if (w.label == label) return Window{id};
  return std::nullopt;
}

Result<std::optional<ScreenInfo>> FakeShell::monitor_of(Window window) {
  log("monitor_of", window);
  if (auto e = failure("monitor_of")) return *e;
  auto* w = by_id(window);
  // For a closed window this is success with no screen, unlike the other queries, which fail.
  if (!w) return std::optional<ScreenInfo>{};
  return w->screen;
}

Result<double> FakeShell::window_scale_factor(Window window) {
  log("window_scale_factor", window);
  if (auto e = failure("window_scale_factor")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  return w->scale_factor;
}

Result<PhysicalPosition> FakeShell::window_outer_position(Window window) {
  log("window_outer_position", window);
  if (auto e = failure("window_outer_position")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  return w->outer_position;
}

Result<PhysicalSize> FakeShell::window_outer_size(Window window) {
  log("window_outer_size", window);
  if (auto e = failure("window_outer_size")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  // E.g. a logical inner size of 800x600, a frame of 0x37 and scale 2 give 1600x1274.
  if (w->frame)
    return physical(w->inner_size.width + w->frame->width, w->inner_size.height + w->frame->height,
                    w->scale_factor);
  return w->outer_size;
}

Result<PhysicalPosition> FakeShell::window_inner_position(Window window) {
  log("window_inner_position", window);
  if (auto e = failure("window_inner_position")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  // Without a page position set by the test, the page sits at the frame's corner.
  return w->inner_position.value_or(w->outer_position);
}

Result<PhysicalSize> FakeShell::window_inner_size(Window window) {
  log("window_inner_size", window);
  if (auto e = failure("window_inner_size")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  if (w->frame) return physical(w->inner_size.width, w->inner_size.height, w->scale_factor);
  // Without a frame or a page size set by the test, the page fills the whole frame.
  return w->physical_inner_size.value_or(w->outer_size);
}

Result<LogicalSize> FakeShell::window_min_inner_size(Window window) {
  log("window_min_inner_size", window);
  if (auto e = failure("window_min_inner_size")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  return w->min_inner_size;
}

Result<std::string> FakeShell::window_title(Window window) {
  log("window_title", window);
  if (auto e = failure("window_title")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  return w->title;
}

Result<OpenedWindow> FakeShell::open_webview_window(std::string_view label, std::string_view url,
                                                    std::string_view title,
                                                    LogicalPosition position,
                                                    LogicalSize inner_size) {
  calls.push_back("open_webview_window " + std::string(label));
  if (auto e = failure("open_webview_window")) return *e;
  FakeWindow w;
  w.title = title;
  w.url = url;
  // A new window is loading from the start, as after load_url, until the test clears the flag.
  w.loading = true;
  w.position = position;
  w.inner_size = inner_size;
  w.screen = screen_for_new_windows;
  w.frame = frame_for_new_windows;
  OpenedWindow opened{add_window(std::string(label), std::move(w))};
  // Unlike a failure of open_webview_window itself, a "placement" failure still opens and records
  // the window; only opened.placement carries the error.
  if (auto e = failure("placement")) opened.placement = *e;
  return opened;
}

Status FakeShell::load_url(Window window, std::string_view url) {
  log("load_url", window);
  if (auto e = failure("load_url")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  w->url = url;
  w->loading = true;
  return success();
}

Result<bool> FakeShell::page_loading(Window window) {
  log("page_loading", window);
  if (auto e = failure("page_loading")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  return w->loading;
}

Status FakeShell::focus_window(Window window) {
  log("focus_window", window);
  if (auto e = failure("focus_window")) return *e;
  // A closed window is not an error here: the call succeeds and nothing is counted. Setting the
  // position and size works the same way.
  if (auto* w = by_id(window)) ++w->focus_requests;
  return success();
}

Status FakeShell::set_window_position(Window window, LogicalPosition position) {
  log("set_window_position", window);
  if (auto e = failure("set_window_position")) return *e;
  if (auto* w = by_id(window)) w->position = position;
  return success();
}

Status FakeShell::set_window_size(Window window, LogicalSize inner_size) {
  log("set_window_size", window);
  if (auto e = failure("set_window_size")) return *e;
  // As a real window does, it takes no less than its minimum.
  if (auto* w = by_id(window))
    w->inner_size = {std::max(inner_size.width, w->min_inner_size.width),
                     std::max(inner_size.height, w->min_inner_size.height)};
  return success();
}

Result<std::vector<ActivityEvent>> FakeShell::take_activity(Window window) {
  log("take_activity", window);
  if (auto e = failure("take_activity")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  // Hands out the events and leaves the list empty, so each event is given out once.
  return std::exchange(w->activity, {});
}

Status FakeShell::copy_text(std::string_view text) {
  calls.push_back("copy_text");
  if (auto e = failure("copy_text")) return *e;
  // Replaces what was there before; only the last text is kept.
  clipboard = text;
  return success();
}

Result<std::string> FakeShell::window_address(Window window) {
  log("window_address", window);
  if (auto e = failure("window_address")) return *e;
  auto* w = by_id(window);
  if (!w) return Error{"window is closed"};
  return w->url;
}

Status FakeShell::open_in_browser(std::string_view address) {
  calls.push_back("open_in_browser");
  if (auto e = failure("open_in_browser")) return *e;
  opened_in_browser.emplace_back(address);
  return success();
}

// A fixed engine name for tests that show it.
std::string FakeShell::engine_version() { return "FakeEngine 1.0"; }

}  // namespace korvane::testing
