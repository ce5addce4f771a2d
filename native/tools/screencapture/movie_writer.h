#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "frame_source.h"
#include "result/result.h"

struct AVPacket;

namespace korvane::capture {

// A QuickTime movie of H.264, its frames on a grid of a fixed rate, written in one-second
// fragments as it goes, so that a recorder killed outright still leaves a playable movie of
// all but the last second or so; keyframes come only every few seconds, since in a quiet
// movie they are most of its bytes. A picture that stays is one frame held as long as it
// stays, not the same picture encoded again and again: each frame is written once the next
// one's time says how long it lasts, and players show it so. Each call gives the one-line
// reason of a failure.
//
// The movie tells when it was made (docs/capture.md): the header holds the wall-clock time of
// its first frame, and every fragment is preceded by a prft box with the wall-clock time at
// which its first frame was on the screen, so a pause is a jump from one prft to the next.
// What the movie is encoded with: libx264's preset and the time between keyframes. The
// benchmark of movie sizes tries others.
struct EncoderSettings {
  std::string preset = "superfast";
  int keyframe_seconds = 10;
};

class MovieWriter {
 public:
  static constexpr int frames_per_second = 30;
  using WallClock = std::chrono::system_clock;

  // A movie of pictures `width` x `height` begun at `path`, its first frame on the screen at
  // `first_shown`, or the reason there is none.
  static Result<std::unique_ptr<MovieWriter>> open(const std::string& path, int width, int height,
                                                   WallClock::time_point first_shown,
                                                   const EncoderSettings& settings = {});
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // The picture shown from frame `frame` on (counted from 0 at the start, at the frame rate,
  // paused time left out), read from the screen at `shown`. Only its changed part is read; the
  // rest is taken to be as in the picture before.
  Result<Done> add(const Picture& picture, std::int64_t frame, WallClock::time_point shown);
  // The last picture added is still shown at frame `frame`, at `shown`. Encoded again (a
  // frame of a few bytes) only where a fragment is due, once a second, so that a held
  // picture's fragment is written out.
  Result<Done> keep(std::int64_t frame, WallClock::time_point shown);
  // The next frame, added or kept, begins a fragment of its own: after a pause, so that its
  // prft says when the recording went on.
  void begin_fragment();
  // Ends the movie at frame `end`, or one frame after the last if that is later, the last
  // picture held until then, and closes the file.
  Result<Done> finish(std::int64_t end);

 private:
  struct Parts;
  explicit MovieWriter(std::unique_ptr<Parts> parts);
  bool fragment_due(std::int64_t frame) const;
  Result<Done> encode(std::int64_t frame, WallClock::time_point shown);
  Result<Done> write_packets();
  void attach_shown_time(AVPacket& packet);
  // Writes the packet held back, its picture lasting until frame `until`.
  Result<Done> write_held(std::int64_t until);
  Result<Done> end_fragment();
  std::unique_ptr<Parts> parts_;
};

}  // namespace korvane::capture
