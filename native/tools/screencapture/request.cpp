/*
 * Turns the tool's arguments into a Request, then maps its optional logical rectangle onto screen
 * pixels. parse_request walks the arguments once, in order: flags may come in any order, a later
 * -R replaces an earlier one, and the output path must be the last argument. pixel_area is called
 * afterwards, once the screen's scale and size are known.
 */
#include "request.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace korvane::capture {
namespace {

// Takes exactly four comma-separated integers with positive width and height: "10,20,300,200"
// gives x 10, y 20, width 300, height 200. An empty field, a trailing comma or a plus sign fails,
// but x and y may be negative.
std::optional<Rectangle> parse_rectangle(std::string_view text) {
  std::vector<std::int64_t> values;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (true) {
    std::int64_t value = 0;
    auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc{}) return std::nullopt;
    values.push_back(value);
    if (next == end) break;
    if (*next != ',') return std::nullopt;
    at = next + 1;
  }
  if (values.size() != 4 || values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return Rectangle{values[0], values[1], values[2], values[3]};
}

std::int64_t scaled(std::int64_t logical, double scale) {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(logical) * scale));
}

}  // namespace

Result<Request> parse_request(int argc, char** argv) {
  Request request;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "-v")
      request.video = true;
    else if (argument == "-k")
      request.show_pointer = true;
    else if (argument == "-x")
      continue;  // sounds: this tool never makes any
    else if (argument.starts_with("-R")) {
      request.logical_area = parse_rectangle(argument.substr(2));
      if (!request.logical_area)
        return Error{"bad rectangle " + std::string(argument) +
                     " (expected -R<x>,<y>,<width>,<height>)"};
    } else if (argument.starts_with("-") || i != argc - 1) {
      return Error{"unknown argument " + std::string(argument)};
    } else {
      request.output_path = argument;
    }
  }
  if (request.output_path.empty()) return Error{"no output file given"};
  return request;
}

std::optional<Rectangle> pixel_area(const Request& request, double scale, std::int64_t screen_width,
                                    std::int64_t screen_height) {
  if (!request.logical_area) return Rectangle{0, 0, screen_width, screen_height};
  const auto& area = *request.logical_area;
  // The edges are scaled rather than the sizes, so rounding stays consistent: at scale 2, x 10
  // with width 5 gives left 20 and right 30, before clipping to the screen.
  std::int64_t left = std::max<std::int64_t>(scaled(area.x, scale), 0);
  std::int64_t top = std::max<std::int64_t>(scaled(area.y, scale), 0);
  std::int64_t right = std::min(scaled(area.x + area.width, scale), screen_width);
  std::int64_t bottom = std::min(scaled(area.y + area.height, scale), screen_height);
  // Empty after clipping means no part of the area lies on the screen.
  if (right <= left || bottom <= top) return std::nullopt;
  return Rectangle{left, top, right - left, bottom - top};
}

}  // namespace korvane::capture
