#pragma once

#include <cstdint>
#include <string>

#include "result/result.h"

namespace korvane::capture {

struct Screen {
  std::string display_name;  // as ffmpeg's x11grab names it
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Logical units to screen pixels, as the app's own windows are scaled.
  double scale = 1.0;
};

// The default screen of $DISPLAY, or a one-line reason why there is none.
Result<Screen> open_screen();

}  // namespace korvane::capture
