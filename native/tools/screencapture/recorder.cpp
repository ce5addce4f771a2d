#include "recorder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "interrupts.h"
#include "movie_writer.h"

namespace korvane::capture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto frame_period =
    std::chrono::nanoseconds(1'000'000'000) / MovieWriter::frames_per_second;

// Frames are counted from the start, not from the last one, so a late frame does not delay
// the rest: a frame taken late stands for the moment it was taken, the ones missed are not
// in the movie.
std::int64_t frames_since(Clock::time_point start) { return (Clock::now() - start) / frame_period; }

// Sleeps until `moment`, or less if the tool is stopped meanwhile. Signals are let in even when
// `moment` has passed: a recorder that falls behind (a slow picture source, a loaded machine)
// never sleeps, and would otherwise never see its interrupt.
void sleep_until(Clock::time_point moment, pid_t parent) {
  do {
    if (getppid() != parent) note_interrupt();
    const auto left = std::max(moment - Clock::now(), Clock::duration::zero());
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    wait_for_signals({time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)});
  } while (!interrupted() && Clock::now() < moment);
}

}  // namespace

std::string record_movie(FrameSource& frames, const std::string& path, pid_t parent) {
  const Picture* picture = frames.changed_picture();
  auto opened = MovieWriter::open(path, picture->width, picture->height);
  if (auto* reason = std::get_if<std::string>(&opened)) return *reason;
  MovieWriter& movie = *std::get<std::unique_ptr<MovieWriter>>(opened);
  const auto start = Clock::now();
  std::int64_t frame = 0;
  std::string reason = movie.add(*picture, frame);
  while (reason.empty()) {
    sleep_until(start + (frame + 1) * frame_period, parent);
    if (interrupted()) break;
    frame = frames_since(start);
    picture = frames.changed_picture();
    reason = picture ? movie.add(*picture, frame) : movie.keep(frame);
  }
  auto finished = movie.finish(std::max(frame + 1, frames_since(start)));
  return reason.empty() ? finished : reason;
}

}  // namespace korvane::capture
