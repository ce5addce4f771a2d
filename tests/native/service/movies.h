#pragma once
// Movies put together box by box, as the recorder writes them: a QuickTime header whose start
// is 2026-12-17T10:54:31.123Z, and a prft box before each fragment.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::testing {

constexpr std::int64_t movie_started_ms = 1797504871123;
constexpr const char* movie_started_text = "2026-12-17T10:54:31.123Z";

std::string u32(std::uint64_t value);
std::string u64(std::uint64_t value);
std::string box(std::string_view type, const std::string& content);
// A full box's version and flags (all 0).
std::string full(int version);

// A prft of track 1, whose timescale is 15360.
std::string prft(std::int64_t wall_ms, std::uint64_t media_time, int version = 1);
// The header; `iso_meta` false writes QuickTime's meta, which has no version and flags.
std::string moov(const std::string& started = movie_started_text, bool iso_meta = true);
// Two one-second fragments from the start, a pause of 5 s, then a third fragment.
std::string movie_with_pause();

}  // namespace korvane::testing
