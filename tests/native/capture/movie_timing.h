#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

// A fragment's producer reference: when its first frame was on the screen, and where.
struct ProducerTime {
  std::int64_t wall_microseconds = 0;  // since the Unix epoch
  std::uint64_t media_time = 0;        // in the track's timescale
};

// What a QuickTime movie says about when it was made, read from its boxes.
struct MovieTiming {
  std::int64_t creation_seconds = -1;   // mvhd, since the Unix epoch
  std::string started;                  // the "com.korvane.started" item
  std::uint32_t timescale = 0;          // the (first) track's mdhd
  std::vector<ProducerTime> fragments;  // every prft, in file order
};

MovieTiming read_movie_timing(const std::filesystem::path& movie);

}  // namespace korvane::testing
