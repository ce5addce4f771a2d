#include "commands/recording.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <utility>

#include "commands/commands.h"
#include "commands/file_bytes.h"
#include "commands/temp_file.h"

namespace korvane {
namespace {

constexpr const char* recording_lost =
    "The recording was not saved. Allow Korvane under System Settings → Privacy & Security → "
    "Screen Recording.";

// Long enough for a recorder to write out a long movie, short enough that one which ignores
// the interrupt cannot freeze the app for good.
constexpr auto recorder_grace = std::chrono::seconds(20);
constexpr int movie_checks = 30;
constexpr auto movie_check_pause = std::chrono::milliseconds(200);

std::optional<Recorder> take_recorder(Recording& state) {
  std::lock_guard guard(state.lock);
  return std::exchange(state.slot, std::nullopt);
}

// A recorder that has only just been started may not yet be ready for the interrupt, which
// would end it with no movie; it is given this long to be.
constexpr auto recorder_start_grace = std::chrono::seconds(1);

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

bool file_exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

void wait_for_movie(const std::string& path) {
  for (int check = 0; check < movie_checks; ++check) {
    if (file_exists(path)) return;
    std::this_thread::sleep_for(movie_check_pause);
  }
}

// Pausing and resuming go to the recorder as these signals, which it holds from its first line
// (docs/capture.md); one sent twice does nothing more.
Status signal_recorder(Recording& state, const char* signal_name, int signal_number) {
  std::lock_guard guard(state.lock);
  if (!state.slot) return Error{"Nothing is being recorded"};
  ChildProcess& recorder = state.slot->process;
  recorder.wait_until_handling(signal_number, recorder_start_grace);
  run_to_end({"kill", signal_name, std::to_string(recorder.id())});
  return success();
}

}  // namespace

Status start_recording(Recording& state) {
  std::lock_guard guard(state.lock);
  if (state.slot) return success();
  auto path = temp_file("recording.mov");
  remove_file(path);
  auto recorder = ChildProcess::start({"screencapture", "-v", "-x", "-k", path});
  if (!recorder) return recorder.error();
  state.slot = Recorder{std::move(recorder).value(), path};
  return success();
}

Result<Bytes> stop_recording(Recording& state) {
  auto recorder = take_recorder(state);
  if (!recorder) return Error{"Nothing is being recorded"};
  finish_recorder(recorder->process);
  wait_for_movie(recorder->movie_path);
  auto movie = read_file(recorder->movie_path);
  if (!movie) return Error{recording_lost};
  remove_file(recorder->movie_path);
  return movie;
}

Status pause_recording(Recording& state) { return signal_recorder(state, "-USR1", SIGUSR1); }

Status resume_recording(Recording& state) { return signal_recorder(state, "-USR2", SIGUSR2); }

void end_recording_at_exit(Recording& state) {
  auto recorder = take_recorder(state);
  if (!recorder) return;
  finish_recorder(recorder->process);
  remove_file(recorder->movie_path);
}

}  // namespace korvane
