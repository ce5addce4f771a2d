// The tool's recorder with other encoder settings, for the benchmark of movie sizes:
//   encoder-trial <x264 preset> <seconds between keyframes> <the tool's -v arguments...>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "interrupts.h"
#include "recorder.h"
#include "target.h"

using namespace korvane;
using namespace korvane::capture;

int main(int argc, char** argv) {
  const pid_t parent = getppid();
  hold_interrupts();
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
  if (seconds <= 0)
    return fail(Error{"usage: encoder-trial <preset> <seconds between keyframes> -v ..."});
  const EncoderSettings settings{argv[1], seconds};
  // The tool's own arguments follow; argv[2] stands in for the program's name.
  auto target = read_target(argc - 2, argv + 2);
  if (!target) return fail(target.error());
  auto recorded = record_target(target.value(), parent, settings);
  return recorded ? 0 : fail(recorded.error());
}
