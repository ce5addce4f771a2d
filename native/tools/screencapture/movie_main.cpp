// The capture tool's recorder: `screencapture -v` becomes this program (main.cpp), with the
// same arguments, process and signal mask. Movies are encoded here by ffmpeg's libraries.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ffmpeg.h"
#include "frame_source.h"
#include "interrupts.h"
#include "recorder.h"
#include "target.h"
#include "wayland_session.h"

namespace {

using namespace korvane::capture;

// Movies went through the ffmpeg program before the tool made them itself; the benchmark asks
// for that way (KORVANE_CAPTURE_MOVIES) to measure both in one run.
bool through_ffmpeg(const char* variable) {
  const char* way = std::getenv(variable);
  return way && std::string_view(way) == "ffmpeg";
}

std::string record(const Target& target, pid_t parent) {
  const auto& [request, screen, area] = target;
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
  // is the tool's own start and the load of this program, a few milliseconds after the app has
  // spawned it.
  const pid_t parent = getppid();
  hold_interrupts();
  auto target = read_target(argc, argv);
  if (auto* reason = std::get_if<std::string>(&target)) return fail(*reason);
  const auto& found = std::get<Target>(target);

  std::string reason;
  if (!through_ffmpeg("KORVANE_CAPTURE_MOVIES"))
    reason = record(found, parent);
  else if (auto refused = root_out_of_reach(found.screen.display_name))
    reason = *refused;
  else  // stopped by the interrupt; after it, ffmpeg's own exit status tells nothing
    reason = run_ffmpeg(ffmpeg_arguments(found.request, found.screen, found.area),
                        found.request.output_path, parent);
  return reason.empty() ? 0 : fail(reason);
}
