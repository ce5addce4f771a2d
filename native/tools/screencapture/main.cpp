// The capture tool where the system has none: the same arguments, exit status and output
// file as the app expects of `screencapture`, captured through ffmpeg's x11grab.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <variant>

#include "ffmpeg.h"
#include "request.h"
#include "screen.h"

namespace {

int fail(const std::string& reason) {
  std::fprintf(stderr, "screencapture: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvane::capture;
  // The process that started the tool, taken first thing; once it has ended getppid() names
  // another (init or a subreaper). One that ends before this line is not noticed: the window
  // is the tool's own start, a millisecond or so after the app has spawned it.
  const pid_t parent = getppid();
  auto request = parse_request(argc, argv);
  if (auto* reason = std::get_if<std::string>(&request)) return fail(*reason);
  auto screen = open_screen();
  if (auto* reason = std::get_if<std::string>(&screen)) return fail(*reason);

  const auto& asked = std::get<Request>(request);
  const auto& found = std::get<Screen>(screen);
  auto area = pixel_area(asked, found.scale, found.width, found.height);
  if (!area) return fail("the rectangle lies outside the screen");

  // A movie is stopped by the interrupt; after it, ffmpeg's own exit status tells nothing.
  auto reason = run_ffmpeg(ffmpeg_arguments(asked, found, *area), asked.video, parent);
  return reason.empty() ? 0 : fail(reason);
}
