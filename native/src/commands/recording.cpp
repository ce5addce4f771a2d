/*
 * Drives the screen recorder child process for the page's commands. start_recording launches it
 * into a fresh capture path and stores it, with a MovieClock, in the Recording slot under its
 * lock. Pause and resume signal it and move the clock. stop_recording takes the recorder out,
 * finishes it if it still runs, waits for its movie file and reports the file, noting when the
 * movie ended early or the disk filled. recording_state reads the clock for a page loaded again.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "commands/captures/capture_files.h"
#include "commands/captures/capture_refusals.h"
#include "commands/commands.h"
#include "commands/recording/recorder.h"

namespace korvane {
namespace {

// 30 checks 200 ms apart: up to 6 s for the movie file to appear.
constexpr int movie_checks = 30;
constexpr auto movie_check_pause = std::chrono::milliseconds(200);

bool file_exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Gives up silently; describe_capture then reports the missing file.
void wait_for_movie(const std::string& path) {
  for (int check = 0; check < movie_checks; ++check) {
    if (file_exists(path)) return;
    std::this_thread::sleep_for(movie_check_pause);
  }
}

// 42 s gives "42 s", 75 s gives "1 min 15 s", 120 s gives "2 min".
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
  // A file last written 3 s ago puts the end 3 s before now on the movie clock; with no known
  // write time the length runs to now.
  if (auto written = last_written(recorder.movie_path))
    ended -= std::chrono::duration_cast<MovieClock::Clock::duration>(
        std::chrono::system_clock::now() - *written);
  // min keeps a write time that lies in the future from placing the end after now.
  const std::string length = spoken_length(recorder.clock.recorded(std::min(ended, now)));
  if (disk_full)
    return "The disk is full, so the recording stopped after " + length +
           ". Free some space before you record again.";
  return "The recording stopped by itself after " + length + ".";
}

}  // namespace

Status start_recording(Recording& state) {
  std::lock_guard guard(state.lock);
  // A start while a recorder runs starts nothing and is no error.
  if (state.slot) return success();
  auto path = new_capture_path(recording_capture);
  if (!path) return path.error();
  auto recorder = ChildProcess::start({"screencapture", "-v", "-x", "-k", path.value()});
  if (!recorder) return recorder.error();
  // Stored only once the process has started, so a failed start leaves the slot empty.
  state.slot =
      Recorder{std::move(recorder).value(), path.value(), MovieClock(MovieClock::Clock::now())};
  return success();
}

Result<CaptureInfo> stop_recording(Recording& state) {
  auto recorder = take_recorder(state);
  if (!recorder) return Error{"Nothing is being recorded"};
  // Checked before finishing: a recorder already gone ended by itself, which cuts the movie short.
  const bool ended_early = recorder->process.ended().has_value();
  if (!ended_early) finish_recorder(recorder->process);
  // One that failed on its way out (a write refused) ended its movie early all the same.
  auto ended = recorder->process.ended();
  // A non-zero exit after the finish also counts as cut; an end by a signal does not.
  const bool cut = ended_early || (ended && ended->exited_failing());
  wait_for_movie(recorder->movie_path);
  // Checked before the file is described, so that a missing or empty movie can be blamed on a full
  // disk.
  const bool disk_full = capture_disk_full();
  auto movie = describe_capture(recorder->movie_path);
  // A file with nothing in it is no movie, and would only be offered again and again.
  const bool empty = movie && movie.value().size == 0;
  // Deleted so that it is not listed as a leftover capture at the next start.
  if (empty) unlink(recorder->movie_path.c_str());
  if (!movie || empty) return Error{disk_full ? disk_full_recording : recording_lost};
  if (cut) movie.value().cut_short = cut_short(*recorder, disk_full);
  return movie;
}

Status pause_recording(Recording& state) {
  // The clock pauses along with the recorder, so paused time stays out of the seconds reported.
  return signal_recorder(state, "-USR1", SIGUSR1, &MovieClock::pause);
}

Status resume_recording(Recording& state) {
  return signal_recorder(state, "-USR2", SIGUSR2, &MovieClock::resume);
}

Result<nlohmann::json> recording_state(Recording& state) {
  std::lock_guard guard(state.lock);
  // Idle gets the same three fields as a running recording, so the page reads one shape either
  // way.
  if (!state.slot) return nlohmann::json{{"running", false}, {"paused", false}, {"seconds", 0}};
  const MovieClock& clock = state.slot->clock;
  // Held as double seconds, so fractions of a second reach the page.
  const std::chrono::duration<double> seconds = clock.recorded(MovieClock::Clock::now());
  return nlohmann::json{
      {"running", true}, {"paused", clock.paused()}, {"seconds", seconds.count()}};
}

}  // namespace korvane
