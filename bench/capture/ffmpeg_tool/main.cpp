// The capture tool as it was before it took stills and movies itself: the same arguments,
// both through the ffmpeg program (x11grab). Built for the benchmarks only, as the reference
// that the tool's own way is measured beside in the same run; the app runs it when its folder
// comes first on PATH.
#include <unistd.h>

#include <string>

#include "ffmpeg.h"
#include "interrupts.h"
#include "target.h"
#include "wayland_session.h"

using namespace korvane::capture;

int main(int argc, char** argv) {
  const pid_t parent = getppid();
  hold_interrupts();
  auto target = read_target(argc, argv);
  if (!target) return fail(target.error());
  const auto& [request, screen, area] = target.value();
  if (auto readable = root_within_reach(screen.display_name); !readable)
    return fail(readable.error());
  // A movie is stopped by the interrupt; after it, ffmpeg's own exit status tells nothing.
  auto ran = run_ffmpeg(ffmpeg_arguments(request, screen, area),
                        request.video ? request.output_path : std::string(), parent);
  return ran ? 0 : fail(ran.error());
}
