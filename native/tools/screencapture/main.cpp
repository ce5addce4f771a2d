// The capture tool where the system has none: the same arguments, exit status and output
// file as the app expects of `screencapture`. Stills and movies come straight from the X
// server, movies encoded by ffmpeg's libraries in the tool itself.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "ffmpeg.h"
#include "frame_source.h"
#include "interrupts.h"
#include "recorder.h"
#include "request.h"
#include "screen.h"
#include "still.h"
#include "wayland_session.h"

namespace {

using namespace korvane::capture;

int fail(const std::string& reason) {
  std::fprintf(stderr, "screencapture: %s\n", reason.c_str());
  return 1;
}

// Stills and movies went through the ffmpeg program before the tool made them itself; the
// benchmarks ask for that way (KORVANE_CAPTURE_STILLS, KORVANE_CAPTURE_MOVIES) to measure both
// in one run.
bool through_ffmpeg(const char* variable) {
  const char* way = std::getenv(variable);
  return way && std::string_view(way) == "ffmpeg";
}

std::string record(const Request& request, const Screen& screen, const Rectangle& area,
                   pid_t parent) {
  auto frames = root_out_of_reach(screen.display_name)
                    ? open_window_frames(screen, area)
                    : open_x11_frames(screen, area, request.show_pointer);
  if (auto* reason = std::get_if<std::string>(&frames)) return *reason;
  return record_movie(*std::get<std::unique_ptr<FrameSource>>(frames), request.output_path, parent);
}

}  // namespace

int main(int argc, char** argv) {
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

  const bool ffmpeg =
      through_ffmpeg(asked.video ? "KORVANE_CAPTURE_MOVIES" : "KORVANE_CAPTURE_STILLS");
  if (!ffmpeg) {
    auto reason = asked.video ? record(asked, found, *area, parent)
                              : take_still(found, *area, asked.output_path);
    return reason.empty() ? 0 : fail(reason);
  }
  if (auto reason = root_out_of_reach(found.display_name)) return fail(*reason);
  // A movie is stopped by the interrupt; after it, ffmpeg's own exit status tells nothing.
  auto reason = run_ffmpeg(ffmpeg_arguments(asked, found, *area),
                           asked.video ? asked.output_path : std::string(), parent);
  return reason.empty() ? 0 : fail(reason);
}
