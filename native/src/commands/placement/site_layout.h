#pragma once

#include "shell/shell.h"

namespace korvane {

// Where open_site puts the two windows' frames on one screen's work area, in logical units,
// never rounded: the site window from the area's left edge, the main window in a column at its
// right. A column narrower than the main window's minimum width is widened to it, so that the
// main window stands wholly on the screen and the site window takes the rest.
struct SiteLayout {
  LogicalPosition site_position;
  LogicalSize site_size;
  LogicalPosition main_position;
  LogicalSize main_size;
};

// `main_min_width` is the smallest frame the main window takes.
SiteLayout site_layout(const ScreenInfo& screen, double main_min_width);

}  // namespace korvane
