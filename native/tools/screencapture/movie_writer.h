#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "frame_source.h"

namespace korvane::capture {

// A QuickTime movie of H.264 at a fixed frame rate, written in one-second fragments as it
// goes, so that a recorder killed outright still leaves a playable movie of all but the last
// second or so.
class MovieWriter {
 public:
  static constexpr int frames_per_second = 30;

  // A movie of pictures `width` x `height` begun at `path`, or the reason there is none.
  static std::variant<std::unique_ptr<MovieWriter>, std::string> open(const std::string& path,
                                                                      int width, int height);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // The picture shown from frame `frame` on (counted from 0 at the start, at the frame rate).
  std::string add(const Picture& picture, std::int64_t frame);
  // The last picture added, shown again at frame `frame`.
  std::string repeat(std::int64_t frame);
  // Ends the movie just before frame `end`, and closes the file.
  std::string finish(std::int64_t end);

 private:
  struct Parts;
  explicit MovieWriter(std::unique_ptr<Parts> parts);
  std::string encode(std::int64_t frame);
  std::string write_packets();
  std::unique_ptr<Parts> parts_;
};

}  // namespace korvane::capture
