/*
 * Splits one screen's work area, or the whole screen when no work area is reported, into a site
 * column at the left and a main column at the right, dividing physical pixels by the screen's
 * scale to get logical units.
 */
#include "commands/placement/site_layout.h"

#include <algorithm>

namespace korvane {

namespace {

constexpr double main_column_share = 0.35;
constexpr double main_column_cap = 440;
constexpr double top_margin = 30;
constexpr double height_margin = 40;

}  // namespace

SiteLayout site_layout(const ScreenInfo& screen, double main_min_width) {
  const double scale = usable_scale(screen.scale_factor);
  // Panels and docks are no place for either window.
  const bool has_work_area = screen.work_width > 0 && screen.work_height > 0;
  const double width = (has_work_area ? screen.work_width : screen.width) / scale;
  const double height = (has_work_area ? screen.work_height : screen.height) / scale;
  const double left = (has_work_area ? screen.work_x : screen.x) / scale;
  // Both windows start 30 below the area's top; with the 40 taken off the height, 10 stay free at
  // the bottom.
  const double top = (has_work_area ? screen.work_y : screen.y) / scale + top_margin;

  // For a 1440-wide area, 0.35 × 1440 = 504 is capped to 440; a main minimum of 600 then widens
  // the main column to 600, leaving 840 for the site.
  const double column = std::min(main_column_share * width, main_column_cap);
  // A minimum wider than the screen is clamped to the screen, so the site width falls to zero,
  // never below.
  const double main_width = std::max(column, std::min(main_min_width, width));
  const double site_width = width - main_width;
  const double window_height = height - height_margin;

  return SiteLayout{
      .site_position = {left, top},
      .site_size = {site_width, window_height},
      .main_position = {left + site_width, top},
      .main_size = {main_width, window_height},
  };
}

}  // namespace korvane
