#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/captures/capture_refusals.h"
#include "commands/captures/file_bytes.h"
#include "commands/commands.h"
#include "commands/processes/child_process.h"
#include "shell/shell.h"
#include "shell/window_labels.h"

namespace korvane {
namespace {

// One side of the page in whole logical units, from the first unit wholly inside it to the last:
// a page that starts between two (a frame of an odd number of pixels at scale 2) loses that part
// of a unit rather than give the picture a line of the frame.
struct Span {
  std::int64_t start;
  std::int64_t length;
};

Span logical_inside(double physical_start, double physical_length, double scale) {
  const double first = std::ceil(physical_start / scale);
  const double last = std::floor((physical_start + physical_length) / scale);
  return {static_cast<std::int64_t>(first), static_cast<std::int64_t>(std::max(last - first, 0.0))};
}

// The "-R" argument for the site window's page in logical units, without the frame a window
// manager draws around it, or nothing when there is no site window or its place cannot be read.
std::optional<std::string> site_window_rectangle(Shell& app, std::optional<Window> site) {
  if (!site) return std::nullopt;
  auto factor = app.window_scale_factor(*site);
  const double scale = usable_scale(factor ? factor.value() : 1.0);
  auto position = app.window_inner_position(*site);
  auto size = app.window_inner_size(*site);
  if (!position || !size) return std::nullopt;
  const Span x = logical_inside(position.value().x, size.value().width, scale);
  const Span y = logical_inside(position.value().y, size.value().height, scale);
  return "-R" + std::to_string(x.start) + "," + std::to_string(y.start) + "," +
         std::to_string(x.length) + "," + std::to_string(y.length);
}

}  // namespace

Result<CaptureInfo> screenshot(Shell& app) {
  auto path = new_capture_path(screenshot_capture);
  if (!path) return path.error();
  // An engine that paints the page for us (Chromium) gives its exact pixels, whatever covers
  // the window and on any desktop; the screen is read only where it cannot.
  const auto site = app.find_window(site_window);
  if (site)
    if (auto picture = app.page_picture(*site)) {
      if (!*picture) return picture->error();
      auto written = write_file(path.value(), picture->value());
      if (!written) {
        remove_file(path.value());
        return written.error();
      }
      return describe_capture(path.value());
    }
  std::vector<std::string> arguments{"screencapture", "-x"};
  if (auto rectangle = site_window_rectangle(app, site)) arguments.push_back(*rectangle);
  arguments.push_back(path.value());

  auto status = run_to_end(arguments);
  if (!status) return status.error();
  if (!status.value().succeeded()) {
    // Asked while what the tool wrote still takes its room.
    const bool disk_full = capture_disk_full();
    // Whatever a failed tool left would be offered as a leftover capture.
    unlink(path.value().c_str());
    return Error{disk_full ? disk_full_screenshot : screenshot_refused};
  }
  return describe_capture(path.value());
}

}  // namespace korvane
