#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "commands/child_process.h"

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

// Called once the event loop has ended, so that no screen recording goes on after the app has
// quit; its movie is finished and kept for the next start.
void end_recording_at_exit(Recording& state);

}  // namespace korvane
