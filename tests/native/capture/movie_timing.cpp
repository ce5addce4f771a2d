#include "movie_timing.h"

#include <string_view>

#include "fake_tools.h"

namespace korvane::testing {
namespace {

constexpr std::int64_t seconds_1904_to_1970 = 2082844800;
constexpr std::int64_t seconds_1900_to_1970 = 2208988800;

std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Box {
  std::string_view type;
  std::string_view body;
};

// The boxes laid one after another in `bytes`.
std::vector<Box> boxes_in(std::string_view bytes) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = big_endian(bytes, at, 4);
    std::size_t header = 8;
    if (size == 1) size = big_endian(bytes, at + 8, 8), header = 16;
    if (size == 0) size = bytes.size() - at;
    if (size < header || at + size > bytes.size()) break;
    boxes.push_back({bytes.substr(at + 4, 4), bytes.substr(at + header, size - header)});
    at += size;
  }
  return boxes;
}

std::string_view child(std::string_view bytes, std::string_view type) {
  for (const Box& box : boxes_in(bytes))
    if (box.type == type) return box.body;
  return {};
}

// A full box's version: 0 for 32-bit times, 1 for 64-bit.
std::int64_t creation_of(std::string_view full_box) {
  const bool wide = !full_box.empty() && full_box[0] == 1;
  return std::int64_t(big_endian(full_box, 4, wide ? 8 : 4)) - seconds_1904_to_1970;
}

// The value of the mdta item `key` in a meta box: keys are numbered from 1 in `keys`, and
// each ilst entry is a box whose type is that number, holding a `data` box.
std::string metadata_item(std::string_view meta, std::string_view key) {
  // QuickTime's meta is a plain box, ISO's a full one (a version and flags first).
  if (big_endian(meta, 0, 4) == 0) meta.remove_prefix(4);
  const auto keys = child(meta, "keys");
  std::uint32_t index = 0, number = 0;
  for (std::size_t at = 8; at + 8 <= keys.size();) {
    const auto size = big_endian(keys, at, 4);
    ++number;
    if (keys.substr(at + 8, size - 8) == key) index = number;
    at += size;
  }
  for (const Box& item : boxes_in(child(meta, "ilst"))) {
    if (big_endian(item.type, 0, 4) != index) continue;
    const auto data = child(item.body, "data");
    if (data.size() >= 8) return std::string(data.substr(8));
  }
  return {};
}

}  // namespace

MovieTiming read_movie_timing(const std::filesystem::path& movie) {
  const std::string bytes = read_text(movie);
  MovieTiming timing;
  for (const Box& box : boxes_in(bytes)) {
    if (box.type == "moov") {
      timing.creation_seconds = creation_of(child(box.body, "mvhd"));
      const auto mdhd = child(child(child(box.body, "trak"), "mdia"), "mdhd");
      timing.timescale = std::uint32_t(big_endian(mdhd, mdhd[0] == 1 ? 20 : 12, 4));
      timing.started = metadata_item(child(child(box.body, "udta"), "meta"), "com.korvane.started");
    } else if (box.type == "prft" && box.body.size() >= 24) {
      // NTP time: seconds since 1900 and a 32-bit fraction.
      const std::uint64_t ntp = big_endian(box.body, 8, 8);
      const std::int64_t seconds = std::int64_t(ntp >> 32) - seconds_1900_to_1970;
      const std::int64_t fraction = std::int64_t(((ntp & 0xffffffff) * 1'000'000) >> 32);
      timing.fragments.push_back(
          {seconds * 1'000'000 + fraction, big_endian(box.body, 16, box.body[0] == 1 ? 8 : 4)});
    }
  }
  return timing;
}

}  // namespace korvane::testing
