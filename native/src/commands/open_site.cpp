#include <optional>
#include <string>

#include "commands/commands.h"
#include "commands/site_layout.h"
#include "shell/shell.h"
#include "shell/window_labels.h"
#include "url/url.h"

namespace korvane {
namespace {

constexpr std::string_view site_title = "Site under test";

// Re-navigating keeps the site window where it is: the tester may have arranged it.
Status show_in_site_window(Shell& app, const std::string& url, const SiteLayout& layout) {
  std::optional<Window> site = app.find_window(site_window);
  if (!site) {
    Result<Window> opened = app.open_webview_window(site_window, url, site_title,
                                                    layout.site_position, layout.site_size);
    if (!opened) return opened.error();
    return success();
  }
  Status loaded = app.load_url(*site, url);
  if (!loaded) return loaded;
  (void)app.focus_window(*site);
  return success();
}

// A window whose minimum cannot be read is laid out as one without any.
double main_min_width(Shell& app, Window main) {
  Result<LogicalSize> minimum = app.window_min_inner_size(main);
  return minimum ? minimum.value().width : 0;
}

}  // namespace

Status open_site(Shell& app, const std::string& url) {
  std::optional<url::Url> address = url::parse(url);
  if (!address) return Error{"Not a valid address: " + url};

  std::optional<Window> main = app.find_window(main_window);
  if (!main) return Error{"No main window"};

  Result<std::optional<ScreenInfo>> screen = app.monitor_of(*main);
  if (!screen) return screen.error();
  if (!screen.value()) return Error{"No screen found"};

  const SiteLayout layout = site_layout(*screen.value(), main_min_width(app, *main));
  Status shown = show_in_site_window(app, address->href(), layout);
  if (!shown) return shown;

  // The site is already on screen; a main window that will not move is no reason to fail.
  (void)app.set_window_position(*main, layout.main_position);
  (void)app.set_window_size(*main, layout.main_size);
  return success();
}

}  // namespace korvane
