#include "recorder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "interrupts.h"
#include "movie_writer.h"
#include "wayland_session.h"

namespace korvane::capture {
namespace {

using Clock = std::chrono::steady_clock;
using WallClock = MovieWriter::WallClock;

constexpr auto frame_period =
    std::chrono::nanoseconds(1'000'000'000) / MovieWriter::frames_per_second;

// Frames are counted from the start, not from the last one, so a late frame does not delay
// the rest: a frame taken late stands for the moment it was taken, the ones missed are not
// in the movie.
std::int64_t frames_since(Clock::time_point start) { return (Clock::now() - start) / frame_period; }

void watch_parent(pid_t parent) {
  if (getppid() != parent) note_interrupt();
}

// Sleeps until `moment`, or less if the tool is stopped or paused meanwhile. Signals are let in
// even when `moment` has passed: a recorder that falls behind (a slow picture source, a loaded
// machine) never sleeps, and would otherwise never see its interrupt.
void sleep_until(Clock::time_point moment, pid_t parent) {
  do {
    watch_parent(parent);
    const auto left = std::max(moment - Clock::now(), Clock::duration::zero());
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    wait_for_signals({time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)});
  } while (!interrupted() && !paused() && Clock::now() < moment);
}

// Reads nothing from the screen until resumed or stopped; the parent is still watched a frame
// apart. Returns how long the pause lasted.
Clock::duration sit_out_pause(pid_t parent) {
  const auto began = Clock::now();
  while (paused() && !interrupted()) {
    watch_parent(parent);
    wait_for_signals({0, long(std::chrono::nanoseconds(frame_period).count())});
  }
  return Clock::now() - began;
}

}  // namespace

Result<Done> record_movie(FrameSource& frames, const std::string& path, pid_t parent,
                          const EncoderSettings& settings) {
  // The moment frame 0 stands for, moved on by every pause, so the paused time is not in the
  // movie's frame count; taken with the first picture, which the movie says it began with.
  auto start = Clock::now();
  auto shown = WallClock::now();
  const Picture* picture = frames.changed_picture();
  auto opened = MovieWriter::open(path, picture->width, picture->height, shown, settings);
  if (!opened) return opened.error();
  MovieWriter& movie = *opened.value();
  std::int64_t frame = 0;
  Result<Done> recorded = movie.add(*picture, frame, shown);
  while (recorded) {
    sleep_until(start + (frame + 1) * frame_period, parent);
    if (paused() && !interrupted()) {
      start += sit_out_pause(parent);
      movie.begin_fragment();
    }
    if (interrupted()) break;
    frame = std::max(frame + 1, frames_since(start));
    shown = WallClock::now();
    picture = frames.changed_picture();
    recorded = picture ? movie.add(*picture, frame, shown) : movie.keep(frame, shown);
  }
  // Stopped while paused, the movie ends where the pause began: the pause moved the start on.
  auto finished = movie.finish(std::max(frame + 1, frames_since(start)));
  return recorded ? finished : recorded;
}

Result<Done> record_target(const Target& target, pid_t parent, const EncoderSettings& settings) {
  const auto& [request, screen, area] = target;
  auto frames = root_within_reach(screen.display_name)
                    ? open_x11_frames(screen, area, request.show_pointer)
                    : open_window_frames(screen, area);
  if (!frames) return frames.error();
  return record_movie(*frames.value(), request.output_path, parent, settings);
}

}  // namespace korvane::capture
