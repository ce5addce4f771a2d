// The tool's recorder with other encoder settings, for the benchmark of movie sizes:
//   encoder-trial <x264 preset> <seconds between keyframes> <the tool's -v arguments...>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <variant>

#include "interrupts.h"
#include "recorder.h"
#include "target.h"

using namespace korvane::capture;

int main(int argc, char** argv) {
  const pid_t parent = getppid();
  hold_interrupts();
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
  if (seconds <= 0) return fail("usage: encoder-trial <preset> <seconds between keyframes> -v ...");
  const EncoderSettings settings{argv[1], seconds};
  // The tool's own arguments follow; argv[2] stands in for the program's name.
  auto target = read_target(argc - 2, argv + 2);
  if (auto* reason = std::get_if<std::string>(&target)) return fail(*reason);
  auto reason = record_target(std::get<Target>(target), parent, settings);
  return reason.empty() ? 0 : fail(reason);
}
