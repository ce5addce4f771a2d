/*
 * Builds MP4 and QuickTime byte streams by hand for tests. number writes big-endian integers, and
 * box wraps content in a size-and-type header. full, prft and moov are built from those, and
 * movie_with_pause strings them into a movie with fragments. Each box's size comes from its
 * finished content, so boxes are built inside out.
 */
#include "movies.h"

namespace korvane::testing {
namespace {

// Writes big-endian, lowest byte last, and drops bytes above width, so number(0x0102, 4) gives 00
// 00 01 02.
std::string number(std::uint64_t value, int width) {
  std::string bytes(width, '\0');
  for (int i = width - 1; i >= 0; --i, value >>= 8) bytes[i] = static_cast<char>(value & 0xff);
  return bytes;
}

std::uint64_t ntp(std::int64_t unix_ms) {
  // Whole seconds fill the high 32 bits and the millisecond part, in units of 2^-32 s, fills the
  // low 32. For 123 ms, (123 << 32) / 1000 is 528280977, so 528280978 is stored.
  std::uint64_t seconds = static_cast<std::uint64_t>(unix_ms / 1000) + 2208988800u;
  // One more than the rounded-down fraction, so reading it back lands on the same millisecond.
  std::uint64_t fraction = (static_cast<std::uint64_t>(unix_ms % 1000) << 32) / 1000 + 1;
  return seconds << 32 | fraction;
}

}  // namespace

std::string u32(std::uint64_t value) { return number(value, 4); }
std::string u64(std::uint64_t value) { return number(value, 8); }

std::string box(std::string_view type, const std::string& content) {
  return u32(8 + content.size()) + std::string(type) + content;
}

std::string full(int version) { return static_cast<char>(version) + std::string(3, '\0'); }

std::string prft(std::int64_t wall_ms, std::uint64_t media_time, int version) {
  return box("prft", full(version) + u32(1) + u64(ntp(wall_ms)) +
                         (version == 1 ? u64(media_time) : u32(media_time)));
}

std::string moov(const std::string& started, bool iso_meta) {
  // mvhd's creation time is 2026-12-17T10:54:31Z in seconds since 1904.
  std::string mvhd =
      box("mvhd", full(0) + u32(3880349671) + u32(0) + u32(1000) + u32(0) + std::string(80, '\0'));
  std::string tkhd = box("tkhd", full(0) + u32(0) + u32(0) + u32(1) + std::string(68, '\0'));
  std::string mdhd = box("mdhd", full(0) + u32(0) + u32(0) + u32(15360) + u32(0) + u32(0));
  std::string key = "com.korvane.started";
  std::string keys = box("keys", full(0) + u32(2) + u32(8 + 13) + "mdtacreation_time" +
                                     u32(8 + key.size()) + "mdta" + key);
  std::string ilst =
      box("ilst", box(u32(1), box("data", u32(1) + u32(0) + "2026-12-17T10:54:31Z")) +
                      box(u32(2), box("data", u32(1) + u32(0) + started)));
  std::string hdlr = box("hdlr", full(0) + u32(0) + "mdta" + std::string(13, '\0'));
  std::string meta = box("meta", (iso_meta ? full(0) : "") + hdlr + keys + ilst);
  return box("moov", mvhd + box("trak", tkhd + box("mdia", mdhd)) + box("udta", meta));
}

std::string movie_with_pause() {
  std::string fragment = box("moof", std::string(24, '\0')) + box("mdat", std::string(40, 'x'));
  // Media times 0, 15360 and 30720 at timescale 15360 are 0, 1 and 2 s, while wall times run +0,
  // +1 and +7 s. The last gap is therefore 5 s longer on the wall clock than in the media.
  return box("ftyp", "qt  " + u32(0x200) + "qt  ") + moov() + prft(movie_started_ms, 0) + fragment +
         prft(movie_started_ms + 1000, 15360) + fragment + prft(movie_started_ms + 7000, 30720) +
         fragment;
}

}  // namespace korvane::testing
