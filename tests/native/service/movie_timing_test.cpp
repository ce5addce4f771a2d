// The recording's timeline read from its header: movies made by the ffmpeg program, a movie put
// together box by box, and every way of damaging it, none of which may read out of bounds,
// loop or refuse what the upload takes.
#include "movie_timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "movies.h"
#include "running_service.h"

using korvane::service::FragmentStart;
using korvane::service::movie_ms_at;
using korvane::service::MovieTiming;
using korvane::service::read_movie_timing;
using namespace korvane::testing;

namespace {

constexpr std::int64_t started_ms = movie_started_ms;

MovieTiming timing_of(const std::string& bytes) {
  std::istringstream in(bytes);
  return read_movie_timing(in);
}

MovieTiming timing_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return read_movie_timing(in);
}

const std::vector<FragmentStart> fragments_with_pause = {
    {started_ms, 0}, {started_ms + 1000, 1000}, {started_ms + 7000, 2000}};

TEST(MovieTiming, ReadsTheStartAndEveryFragmentOfAMovieBoxByBox) {
  auto timing = timing_of(movie_with_pause());
  EXPECT_EQ(timing.started_ms, started_ms) << "the metadata item, with its milliseconds";
  EXPECT_EQ(timing.fragments, fragments_with_pause);

  // Version 0 of prft holds a 32-bit media time; QuickTime's meta has no version and flags.
  auto older = timing_of(moov(movie_started_text, false) + prft(started_ms + 500, 7680, 0));
  EXPECT_EQ(older.started_ms, started_ms);
  EXPECT_EQ(older.fragments, (std::vector<FragmentStart>{{started_ms + 500, 500}}));
}

TEST(MovieTiming, MapsAWallClockMomentToTheMovie) {
  MovieTiming paused{started_ms, fragments_with_pause};
  MovieTiming without_fragments{started_ms, {}};
  struct Case {
    const MovieTiming& timing;
    std::int64_t after_start_ms;
    std::optional<std::int64_t> movie_ms;
  } cases[] = {
      {paused, -5000, 0},               // before the first frame
      {paused, 0, 0},                   // the first frame
      {paused, 400, 400},               // inside the first fragment
      {paused, 2500, 2000},             // inside the pause: where it began
      {paused, 7000, 2000},             // the first frame after it
      {paused, 7300, 2300},             // and on from there
      {paused, 60000, 55000},           // past the last fragment's start, its clock runs on
      {without_fragments, 3000, 3000},  // an older movie: the time since it began
      {without_fragments, -1000, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(movie_ms_at(c.timing, started_ms + c.after_start_ms), c.movie_ms)
        << c.after_start_ms << " ms after the start";
  EXPECT_EQ(movie_ms_at(MovieTiming{}, started_ms), std::nullopt) << "no timeline";
}

// Every cut, and every box size made wrong, gives at most what the whole movie gives, and
// finishes: a reader that looped or read out of bounds would hang here or fail under ASan.
TEST(MovieTiming, DamagedMoviesGiveWhatCanBeReadAndNothingMore) {
  const std::string whole = movie_with_pause();
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    auto timing = timing_of(whole.substr(0, length));
    ASSERT_LE(timing.fragments.size(), 3u) << "cut at " << length;
    for (std::size_t i = 0; i < timing.fragments.size(); ++i)
      ASSERT_EQ(timing.fragments[i], fragments_with_pause[i]) << "cut at " << length;
  }
  // Each 4-byte field made 0, 1, 7 or all ones: sizes, counts, versions, key lengths.
  for (std::size_t at = 0; at + 4 <= whole.size(); at += 4)
    for (std::uint64_t value : {0ull, 1ull, 7ull, 0xffffffffull}) {
      std::string damaged = whole;
      damaged.replace(at, 4, u32(value));
      auto timing = timing_of(damaged);
      ASSERT_LE(timing.fragments.size(), 3u) << value << " at " << at;
    }
  struct Case {
    const char* what;
    std::string movie;
    bool started;
    std::size_t fragments;
  } cases[] = {
      {"nothing", "", false, 0},
      {"the upload's smallest movie", box("ftyp", "qt  " + u32(0) + "qt  ") + box("mdat", ""),
       false, 0},
      {"a 64-bit size past the end", u32(1) + "moov" + u64(~0ull) + moov(), false, 0},
      {"a prft before any moov", prft(started_ms, 0) + moov(), true, 1},
      {"a prft without a track's timescale", box("moov", "") + prft(started_ms, 0), false, 0},
      {"a start that is no time", moov("2026-13-17T10:54:31.123Z"), true, 0},
      {"a huge media time", moov() + prft(started_ms, ~0ull), true, 0},
  };
  for (const auto& c : cases) {
    auto timing = timing_of(c.movie);
    EXPECT_EQ(timing.started_ms.has_value(), c.started) << c.what;
    EXPECT_EQ(timing.fragments.size(), c.fragments) << c.what;
  }
  // Without the metadata item, mvhd's creation time (whole seconds) stands for the start.
  EXPECT_EQ(timing_of(moov("not a time")).started_ms, 1797504871000);
}

// A crafted movie of ever so many tiny fragments keeps a timeline of a few points a second of
// movie, and its moments stay right within half a second, also after a pause.
TEST(MovieTiming, AMovieOfTinyFragmentsKeepsATimelineBoundedByItsLength) {
  constexpr int count = 200'000, paused_at = 100'000, pause_ms = 7'000;
  std::string movie = moov();
  auto wall_of = [&](int i) { return started_ms + i + (i >= paused_at ? pause_ms : 0); };
  for (int i = 0; i < count; ++i) movie += prft(wall_of(i), static_cast<std::uint64_t>(i) * 15);
  auto timing = timing_of(movie);
  const std::int64_t movie_seconds = (count * 15) / 15360;  // 195 s
  EXPECT_GE(timing.fragments.size(), static_cast<std::size_t>(movie_seconds));
  EXPECT_LE(timing.fragments.size(), static_cast<std::size_t>(2 * movie_seconds + 3));
  for (int i : {0, 1234, 99'999, 100'000, 100'300, 150'000}) {
    auto moment = movie_ms_at(timing, wall_of(i));
    ASSERT_TRUE(moment);
    EXPECT_NEAR(static_cast<double>(*moment), i * 15 / 15.36, 500.0) << "fragment " << i;
  }
  // The fragment that resumes after a pause stays, however soon after the last point it comes.
  auto resumed = timing_of(moov() + prft(started_ms, 0) + prft(started_ms + 1000, 15360) +
                           prft(started_ms + 6300, 19968) + prft(started_ms + 7300, 35328));
  EXPECT_EQ(movie_ms_at(resumed, started_ms + 6500), 1500);
}

// ---- movies made by the ffmpeg program ----

std::int64_t unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::filesystem::path ffmpeg_movie(const std::filesystem::path& folder, const std::string& flags) {
  auto path = folder / "movie.mov";
  std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=30:duration=3 -c:v libx264 "
      "-preset ultrafast -g 30 -f mov " +
      flags + " '" + path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

TEST(MovieTiming, ReadsWhatFfmpegWrites) {
  TempDir temp;
  auto before = unix_ms();
  auto timed = timing_of_file(
      ffmpeg_movie(temp.path(),
                   "-movflags +frag_keyframe+empty_moov+use_metadata_tags -metadata "
                   "creation_time=2026-12-17T10:54:31Z -metadata com.korvane.started=" +
                       std::string(movie_started_text) + " -write_prft wallclock"));
  auto after = unix_ms();
  EXPECT_EQ(timed.started_ms, started_ms);
  ASSERT_EQ(timed.fragments.size(), 3u) << "a fragment a second, each after its prft";
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(timed.fragments[i].movie_ms, 1000 * static_cast<std::int64_t>(i));
    // The program's wall clock is the moment it wrote the fragment.
    EXPECT_GE(timed.fragments[i].wall_ms, before - 1000);
    EXPECT_LE(timed.fragments[i].wall_ms, after + 1000);
  }

  auto plain =
      timing_of_file(ffmpeg_movie(temp.path(), "-movflags +frag_keyframe -metadata creation_time=" +
                                                   std::string(movie_started_text)));
  EXPECT_EQ(plain.started_ms, 1797504871000) << "mvhd's creation time, in whole seconds";
  EXPECT_TRUE(plain.fragments.empty());

  auto untimed = timing_of_file(ffmpeg_movie(temp.path(), ""));
  EXPECT_FALSE(untimed.has_timeline());
}

}  // namespace
