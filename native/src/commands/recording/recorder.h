#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "commands/processes/child_process.h"

namespace korvane {

// How far into its movie a recording is, on a clock that no change of the wall clock moves: the
// time since the start less the time paused, and while paused, where the pause began. Pausing
// twice, or resuming a recording that runs, changes nothing, as the recorder takes them.
class MovieClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit MovieClock(Clock::time_point started) : started_(started) {}
  void pause(Clock::time_point at);
  void resume(Clock::time_point at);
  bool paused() const { return paused_since_.has_value(); }
  // The movie's length at `at`; never less than nothing.
  Clock::duration recorded(Clock::time_point at) const;

 private:
  Clock::time_point started_;
  Clock::duration paused_before_{};
  std::optional<Clock::time_point> paused_since_;
};

struct Recorder {
  ChildProcess process;
  std::string movie_path;
  MovieClock clock;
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
// for it, and its clock `follow`s; fails when nothing is being recorded.
Status signal_recorder(Recording& state, const char* signal_name, int signal_number,
                       void (MovieClock::*follow)(MovieClock::Clock::time_point));

// Called once the event loop has ended, so that no screen recording goes on after the app has
// quit; its movie is finished and kept for the next start.
void end_recording_at_exit(Recording& state);

}  // namespace korvane
