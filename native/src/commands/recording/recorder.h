#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "commands/processes/child_process.h"

namespace korvane {

struct Recorder {
  ChildProcess process;
  std::string movie_path;
};

// The one piece of native state: the recorder that runs, if any, behind the only lock.
struct Recording {
  std::mutex lock;
  std::optional<Recorder> slot;
};

// The recorder that runs, taken out of the state, which then holds none.
std::optional<Recorder> take_recorder(Recording& state);

// Interrupts the recorder, so that it finishes its movie, and reaps it; one that does not end
// in time is killed.
void finish_recorder(ChildProcess& recorder);

// Sends the running recorder a signal (by name for kill(1), and its number) once it is ready
// for it; fails when nothing is being recorded.
Status signal_recorder(Recording& state, const char* signal_name, int signal_number);

// Called once the event loop has ended, so that no screen recording goes on after the app has
// quit; its movie is finished and kept for the next start.
void end_recording_at_exit(Recording& state);

}  // namespace korvane
