#include "commands/recording/recorder.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace korvane {
namespace {

// Long enough for a recorder to write out a long movie, short enough that one which ignores
// the interrupt cannot freeze the app for good.
constexpr auto recorder_grace = std::chrono::seconds(20);

// A recorder that has only just been started may not yet be ready for the interrupt, which
// would end it with no movie; it is given this long to be.
constexpr auto recorder_start_grace = std::chrono::seconds(1);

}  // namespace

std::optional<Recorder> take_recorder(Recording& state) {
  std::lock_guard guard(state.lock);
  return std::exchange(state.slot, std::nullopt);
}

// The recorder is reaped only here, after kill has run, so the id that kill is given can
// only be the recorder's.
void finish_recorder(ChildProcess& recorder) {
  recorder.wait_until_handling(SIGINT, recorder_start_grace);
  run_to_end({"kill", "-INT", std::to_string(recorder.id())});
  if (!recorder.wait_for(recorder_grace)) {
    recorder.kill_now();
    recorder.wait();
  }
}

// Pausing and resuming go to the recorder as these signals, which it holds from its first line
// (docs/capture.md); one sent twice does nothing more. The clock follows, for a page that asks
// where the recording stands.
Status signal_recorder(Recording& state, const char* signal_name, int signal_number,
                       void (MovieClock::*follow)(MovieClock::Clock::time_point)) {
  std::lock_guard guard(state.lock);
  if (!state.slot) return Error{"Nothing is being recorded"};
  ChildProcess& recorder = state.slot->process;
  recorder.wait_until_handling(signal_number, recorder_start_grace);
  run_to_end({"kill", signal_name, std::to_string(recorder.id())});
  (state.slot->clock.*follow)(MovieClock::Clock::now());
  return success();
}

void MovieClock::pause(Clock::time_point at) {
  if (!paused_since_) paused_since_ = at;
}

void MovieClock::resume(Clock::time_point at) {
  if (paused_since_) paused_before_ += at - *std::exchange(paused_since_, std::nullopt);
}

MovieClock::Clock::duration MovieClock::recorded(Clock::time_point at) const {
  const auto paused = paused_before_ + (paused_since_ ? at - *paused_since_ : Clock::duration{});
  return std::max(at - started_ - paused, Clock::duration{});
}

void end_recording_at_exit(Recording& state) {
  auto recorder = take_recorder(state);
  if (!recorder) return;
  // The movie stays in the capture folder, finished, and the next start offers it.
  finish_recorder(recorder->process);
}

}  // namespace korvane
