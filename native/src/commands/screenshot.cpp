#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/capture_refusals.h"
#include "commands/child_process.h"
#include "commands/commands.h"
#include "commands/file_bytes.h"
#include "shell/shell.h"
#include "shell/window_labels.h"

namespace korvane {
namespace {

std::string logical(double physical, double scale) {
  return std::to_string(static_cast<std::int64_t>(std::trunc(physical / scale)));
}

// The "-R" argument for the site window's page in logical units, without the frame a window
// manager draws around it, or nothing when there is no site window or its place cannot be read.
std::optional<std::string> site_window_rectangle(Shell& app) {
  auto site = app.find_window(site_window);
  if (!site) return std::nullopt;
  auto factor = app.window_scale_factor(*site);
  const double scale = usable_scale(factor ? factor.value() : 1.0);
  auto position = app.window_inner_position(*site);
  auto size = app.window_inner_size(*site);
  if (!position || !size) return std::nullopt;
  return "-R" + logical(position.value().x, scale) + "," + logical(position.value().y, scale) +
         "," + logical(size.value().width, scale) + "," + logical(size.value().height, scale);
}

}  // namespace

Result<CaptureInfo> screenshot(Shell& app) {
  auto path = new_capture_path(screenshot_capture);
  if (!path) return path.error();
  std::vector<std::string> arguments{"screencapture", "-x"};
  if (auto rectangle = site_window_rectangle(app)) arguments.push_back(*rectangle);
  arguments.push_back(path.value());

  auto status = run_to_end(arguments);
  if (!status) return status.error();
  if (!status.value().succeeded()) {
    // Whatever a failed tool left would be offered as a leftover capture.
    remove_file(path.value());
    return Error{screenshot_refused};
  }
  return describe_capture(path.value());
}

}  // namespace korvane
