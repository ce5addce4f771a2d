#include "target.h"

#include <cstdio>

namespace korvane::capture {

std::variant<Target, std::string> read_target(int argc, char** argv) {
  auto request = parse_request(argc, argv);
  if (auto* reason = std::get_if<std::string>(&request)) return *reason;
  auto screen = open_screen();
  if (auto* reason = std::get_if<std::string>(&screen)) return *reason;
  const auto& asked = std::get<Request>(request);
  const auto& found = std::get<Screen>(screen);
  auto area = pixel_area(asked, found.scale, found.width, found.height);
  if (!area) return "the rectangle lies outside the screen";
  return Target{asked, found, *area};
}

int fail(const std::string& reason) {
  std::fprintf(stderr, "screencapture: %s\n", reason.c_str());
  return 1;
}

}  // namespace korvane::capture
