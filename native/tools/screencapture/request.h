#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "result/result.h"

namespace korvane::capture {

struct Rectangle {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// What the caller asked for, in the capture tool's own argument language.
struct Request {
  bool video = false;
  bool show_pointer = false;
  std::optional<Rectangle> logical_area;  // nothing: the whole screen
  std::string output_path;
};

// The request, or a one-line reason why the arguments make none.
Result<Request> parse_request(int argc, char** argv);

// The area in screen pixels: the logical area scaled and clipped to the screen, or the whole
// screen. Nothing when the area lies entirely off the screen.
std::optional<Rectangle> pixel_area(const Request& request, double scale, std::int64_t screen_width,
                                    std::int64_t screen_height);

}  // namespace korvane::capture
