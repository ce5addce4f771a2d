// The capture tool's recorder: `screencapture -v` becomes this program (main.cpp), with the
// same arguments, process and signal mask. Movies are encoded here by ffmpeg's libraries.
#include <unistd.h>

#include <string>

#include "interrupts.h"
#include "recorder.h"
#include "target.h"

using namespace korvane::capture;

int main(int argc, char** argv) {
  // The process that started the tool, taken first thing; once it has ended getppid() names
  // another (init or a subreaper). One that ends before this line is not noticed: the window
  // is the tool's own start and the load of this program, a few milliseconds after the app has
  // spawned it.
  const pid_t parent = getppid();
  hold_interrupts();
  auto target = read_target(argc, argv);
  if (!target) return fail(target.error());
  auto recorded = record_target(target.value(), parent);
  return recorded ? 0 : fail(recorded.error());
}
