#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <utility>

#include "commands/captures/capture_files.h"
#include "commands/captures/capture_refusals.h"
#include "commands/commands.h"
#include "commands/recording/recorder.h"

namespace korvane {
namespace {

constexpr int movie_checks = 30;
constexpr auto movie_check_pause = std::chrono::milliseconds(200);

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

}  // namespace

Status start_recording(Recording& state) {
  std::lock_guard guard(state.lock);
  if (state.slot) return success();
  auto path = new_capture_path(recording_capture);
  if (!path) return path.error();
  auto recorder = ChildProcess::start({"screencapture", "-v", "-x", "-k", path.value()});
  if (!recorder) return recorder.error();
  state.slot = Recorder{std::move(recorder).value(), path.value()};
  return success();
}

Result<CaptureInfo> stop_recording(Recording& state) {
  auto recorder = take_recorder(state);
  if (!recorder) return Error{"Nothing is being recorded"};
  finish_recorder(recorder->process);
  wait_for_movie(recorder->movie_path);
  auto movie = describe_capture(recorder->movie_path);
  if (!movie) return Error{recording_lost};
  return movie;
}

Status pause_recording(Recording& state) { return signal_recorder(state, "-USR1", SIGUSR1); }

Status resume_recording(Recording& state) { return signal_recorder(state, "-USR2", SIGUSR2); }

}  // namespace korvane
