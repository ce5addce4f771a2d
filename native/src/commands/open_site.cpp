#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "commands/placement/site_layout.h"
#include "shell/shell.h"
#include "shell/window_labels.h"
#include "url/url.h"

namespace korvane {
namespace {

constexpr std::string_view site_title = "Site under test";

// What a window manager's frame adds around a window's page, in logical units: nothing where
// the shell cannot tell.
LogicalSize frame_around(Shell& app, Window window) {
  Result<PhysicalSize> outer = app.window_outer_size(window);
  Result<PhysicalSize> inner = app.window_inner_size(window);
  if (!outer || !inner) return {};
  Result<double> factor = app.window_scale_factor(window);
  const double scale = usable_scale(factor ? factor.value() : 1.0);
  auto added = [&](std::uint32_t with, std::uint32_t without) {
    return with > without ? (with - without) / scale : 0.0;
  };
  return {added(outer.value().width, inner.value().width),
          added(outer.value().height, inner.value().height)};
}

// The page's size for a frame of `size` around it.
LogicalSize inside(LogicalSize size, LogicalSize frame) {
  return {std::max(0.0, size.width - frame.width), std::max(0.0, size.height - frame.height)};
}

// Re-navigating keeps the site window where it is: the tester may have arranged it. A new one
// is opened with the main window's frame taken for its own (one window manager draws both);
// should its frame differ, the page is sized again so that the frame fills its column. Answers
// whether the site window's frame stands at its place (a window kept where it is does).
Result<bool> show_in_site_window(Shell& app, const std::string& url, const SiteLayout& layout,
                                 LogicalSize likely_frame) {
  std::optional<Window> site = app.find_window(site_window);
  if (!site) {
    Result<OpenedWindow> opened = app.open_webview_window(
        site_window, url, site_title, layout.site_position, inside(layout.site_size, likely_frame));
    if (!opened) return opened.error();
    const Window window = opened.value().window;
    // No frame yet may only mean that the window manager has not framed it so soon.
    const LogicalSize frame = frame_around(app, window);
    const bool framed = frame.width > 0 || frame.height > 0;
    if (framed && (frame.width != likely_frame.width || frame.height != likely_frame.height))
      (void)app.set_window_size(window, inside(layout.site_size, frame));
    return opened.value().placement.ok();
  }
  Status loaded = app.load_url(*site, url);
  if (!loaded) return loaded.error();
  (void)app.focus_window(*site);
  return true;
}

// A window whose minimum cannot be read is laid out as one without any.
double main_min_width(Shell& app, Window main) {
  Result<LogicalSize> minimum = app.window_min_inner_size(main);
  return minimum ? minimum.value().width : 0;
}

}  // namespace

Result<nlohmann::json> open_site(Shell& app, const std::string& url) {
  std::optional<url::Url> address = url::parse(url);
  if (!address) return Error{"Not a valid address: " + url};

  std::optional<Window> main = app.find_window(main_window);
  if (!main) return Error{"No main window"};

  Result<std::optional<ScreenInfo>> screen = app.monitor_of(*main);
  if (!screen) return screen.error();
  if (!screen.value()) return Error{"No screen found"};

  // The frames, not only the pages, stand side by side.
  const LogicalSize main_frame = frame_around(app, *main);
  const SiteLayout layout =
      site_layout(*screen.value(), main_min_width(app, *main) + main_frame.width);
  Result<bool> site_placed = show_in_site_window(app, address->href(), layout, main_frame);
  if (!site_placed) return site_placed.error();

  // The site is already on screen; a main window that will not move is no reason to fail, but
  // the tester is told, so as not to find the windows over each other.
  // Sized first: GTK's request for a new size names the place it last knew, which would undo
  // a move the window manager had only just carried out.
  (void)app.set_window_size(*main, inside(layout.main_size, main_frame));
  const bool main_placed = app.set_window_position(*main, layout.main_position).ok();
  if (site_placed.value() && main_placed) return nlohmann::json(nullptr);
  return nlohmann::json{{"placement", "refused"}};
}

}  // namespace korvane
