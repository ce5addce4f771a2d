#include "commands/recording.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "commands/capture_files.h"
#include "commands/capture_refusals.h"
#include "commands/commands.h"
#include "commands/file_bytes.h"

namespace korvane {
namespace {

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

std::string spoken_length(MovieClock::Clock::duration length) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
  if (seconds < 60) return std::to_string(seconds) + " s";
  const std::string minutes = std::to_string(seconds / 60) + " min";
  return seconds % 60 ? minutes + " " + std::to_string(seconds % 60) + " s" : minutes;
}

// A recorder that ended early wrote its movie up to then: the movie's length is where the clock
// stood when the file was last written.
std::string cut_short(const Recorder& recorder, bool disk_full) {
  const auto now = MovieClock::Clock::now();
  auto ended = now;
  if (auto written = last_written(recorder.movie_path))
    ended -= std::chrono::duration_cast<MovieClock::Clock::duration>(
        std::chrono::system_clock::now() - *written);
  const std::string length = spoken_length(recorder.clock.recorded(std::min(ended, now)));
  if (disk_full)
    return "The disk is full, so the recording stopped after " + length +
           ". Free some space before you record again.";
  return "The recording stopped by itself after " + length + ".";
}

}  // namespace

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

Status start_recording(Recording& state) {
  std::lock_guard guard(state.lock);
  if (state.slot) return success();
  auto path = new_capture_path(recording_capture);
  if (!path) return path.error();
  auto recorder = ChildProcess::start({"screencapture", "-v", "-x", "-k", path.value()});
  if (!recorder) return recorder.error();
  state.slot =
      Recorder{std::move(recorder).value(), path.value(), MovieClock(MovieClock::Clock::now())};
  return success();
}

Result<CaptureInfo> stop_recording(Recording& state) {
  auto recorder = take_recorder(state);
  if (!recorder) return Error{"Nothing is being recorded"};
  const bool ended_early = recorder->process.ended().has_value();
  if (!ended_early) finish_recorder(recorder->process);
  // One that failed on its way out (a write refused) ended its movie early all the same.
  auto ended = recorder->process.ended();
  const bool cut = ended_early || (ended && ended->exited_failing());
  wait_for_movie(recorder->movie_path);
  const bool disk_full = capture_disk_full();
  auto movie = describe_capture(recorder->movie_path);
  // A file with nothing in it is no movie, and would only be offered again and again.
  const bool empty = movie && movie.value().size == 0;
  if (empty) remove_file(recorder->movie_path);
  if (!movie || empty) return Error{disk_full ? disk_full_recording : recording_lost};
  if (cut) movie.value().cut_short = cut_short(*recorder, disk_full);
  return movie;
}

Status pause_recording(Recording& state) {
  return signal_recorder(state, "-USR1", SIGUSR1, &MovieClock::pause);
}

Status resume_recording(Recording& state) {
  return signal_recorder(state, "-USR2", SIGUSR2, &MovieClock::resume);
}

Result<nlohmann::json> recording_state(Recording& state) {
  std::lock_guard guard(state.lock);
  if (!state.slot) return nlohmann::json{{"running", false}, {"paused", false}, {"seconds", 0}};
  const MovieClock& clock = state.slot->clock;
  const std::chrono::duration<double> seconds = clock.recorded(MovieClock::Clock::now());
  return nlohmann::json{
      {"running", true}, {"paused", clock.paused()}, {"seconds", seconds.count()}};
}

Result<nlohmann::json> leftover_captures(Recording& state) {
  std::optional<std::string> recording;
  {
    std::lock_guard guard(state.lock);
    if (state.slot) recording = state.slot->movie_path;
  }
  auto captures = list_captures(recording);
  if (!captures) return captures.error();
  auto listed = nlohmann::json::array();
  for (const auto& capture : captures.value()) listed.push_back(capture_json(capture));
  return listed;
}

void end_recording_at_exit(Recording& state) {
  auto recorder = take_recorder(state);
  if (!recorder) return;
  // The movie stays in the capture folder, finished, and the next start offers it.
  finish_recorder(recorder->process);
}

}  // namespace korvane
