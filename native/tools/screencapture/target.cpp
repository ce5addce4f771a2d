/*
 * Builds a Target from the arguments in three steps: parse the request, open the screen, then
 * scale and clip the rectangle. The first failure stops it. fail prints any reason with the tool's
 * prefix.
 */
#include "target.h"

#include <cstdio>

namespace korvane::capture {

Result<Target> read_target(int argc, char** argv) {
  auto request = parse_request(argc, argv);
  if (!request) return request.error();
  auto screen = open_screen();
  if (!screen) return screen.error();
  const auto& found = screen.value();
  auto area = pixel_area(request.value(), found.scale, found.width, found.height);
  if (!area) return Error{"the rectangle lies outside the screen"};
  return Target{request.value(), found, *area};
}

int fail(const Error& reason) {
  std::fprintf(stderr, "screencapture: %s\n", reason.text.c_str());
  return 1;
}

}  // namespace korvane::capture
