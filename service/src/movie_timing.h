#pragma once
// When a recording's pictures were on screen, read from the boxes of its QuickTime header:
// the start (a metadata item with milliseconds, else mvhd's creation time) and, before every
// fragment, a producer reference time (prft) that ties the fragment to the wall clock, so
// pauses show as jumps between one fragment's clock and the next one's.
#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace korvane::service {

// A fragment's first frame: when it was shown and where it stands in the movie.
struct FragmentStart {
  std::int64_t wall_ms;  // since the epoch
  std::int64_t movie_ms;

  bool operator==(const FragmentStart&) const = default;
};

struct MovieTiming {
  std::optional<std::int64_t> started_ms;  // the first frame's wall-clock time
  std::vector<FragmentStart> fragments;    // in file order

  bool has_timeline() const { return started_ms || !fragments.empty(); }
};

// As the database keeps it: {"started": ms or null, "fragments": [[wall ms, movie ms], ...]}.
nlohmann::json timing_json(const MovieTiming& timing);
// Anything else than that shape is a movie without a timeline.
MovieTiming timing_from_json(const nlohmann::json& stored);

// Reads only box headers and the few small boxes it needs; a movie without them, or damaged
// anywhere, gives what could be read before the damage (often nothing).
MovieTiming read_movie_timing(std::istream& movie);

// Where the movie shows the wall-clock moment `wall_ms`: a moment inside a pause maps to where
// the pause began, one before the first frame to 0. Nothing for a movie without a timeline.
std::optional<std::int64_t> movie_ms_at(const MovieTiming& timing, std::int64_t wall_ms);

}  // namespace korvane::service
