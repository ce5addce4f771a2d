// The capture tool where the system has none: the same arguments, exit status and output
// file as the app expects of `screencapture`. Stills come straight from the X server; movies
// are recorded through ffmpeg's x11grab.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "ffmpeg.h"
#include "request.h"
#include "screen.h"
#include "still.h"
#include "wayland_session.h"

namespace {

int fail(const std::string& reason) {
  std::fprintf(stderr, "screencapture: %s\n", reason.c_str());
  return 1;
}

// Stills went through ffmpeg before the tool took them itself; the benchmark asks for that
// way to measure both in one run.
bool stills_through_ffmpeg() {
  const char* way = std::getenv("KORVANE_CAPTURE_STILLS");
  return way && std::string_view(way) == "ffmpeg";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvane::capture;
  // The process that started the tool, taken first thing; once it has ended getppid() names
  // another (init or a subreaper). One that ends before this line is not noticed: the window
  // is the tool's own start, a millisecond or so after the app has spawned it.
  const pid_t parent = getppid();
  hold_interrupts();
  auto request = parse_request(argc, argv);
  if (auto* reason = std::get_if<std::string>(&request)) return fail(*reason);
  auto screen = open_screen();
  if (auto* reason = std::get_if<std::string>(&screen)) return fail(*reason);

  const auto& asked = std::get<Request>(request);
  const auto& found = std::get<Screen>(screen);
  auto area = pixel_area(asked, found.scale, found.width, found.height);
  if (!area) return fail("the rectangle lies outside the screen");

  if (!asked.video && !stills_through_ffmpeg()) {
    auto reason = take_still(found, *area, asked.output_path);
    return reason.empty() ? 0 : fail(reason);
  }
  if (auto reason = root_out_of_reach(found.display_name)) return fail(*reason);
  // A movie is stopped by the interrupt; after it, ffmpeg's own exit status tells nothing.
  auto reason = run_ffmpeg(ffmpeg_arguments(asked, found, *area),
                           asked.video ? asked.output_path : std::string(), parent);
  return reason.empty() ? 0 : fail(reason);
}
