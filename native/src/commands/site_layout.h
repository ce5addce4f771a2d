#pragma once

#include "shell/shell.h"

namespace korvane {

// Where open_site puts the two windows on one screen, in logical units, never rounded: the
// site window from the screen's left edge, the main window in a column at its right.
struct SiteLayout {
  LogicalPosition site_position;
  LogicalSize site_size;
  LogicalPosition main_position;
  LogicalSize main_size;
};

SiteLayout site_layout(const ScreenInfo& screen);

}  // namespace korvane
