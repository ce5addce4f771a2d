#include "movie_timing.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

namespace korvane::service {
namespace {

// Beyond these a file is not one our recorder wrote (an hour in one-second fragments has some
// 11,000 boxes at the top and a moov of a few kilobytes); reading on would only cost time.
constexpr std::uint64_t largest_moov = 64 << 20;
constexpr int most_top_level_boxes = 1'000'000;
// Inside a box: our moov holds a handful, a metadata list a few items.
constexpr std::size_t most_boxes_per_level = 1'000;
// The timeline needs no finer points than this (of movie, or of a pause), and no more than a
// day's worth of them: two a second of movie keep every one of a recorder's one-second fragments.
constexpr std::int64_t point_spacing_ms = 500;
constexpr std::size_t most_points = 2 * 24 * 3600;
constexpr std::uint64_t largest_prft = 64;

constexpr std::int64_t seconds_1904_to_1970 = 2'082'844'800;
constexpr std::int64_t seconds_1900_to_1970 = 2'208'988'800;
// Past the year 36,000: a time that large is damage, and would overflow once in milliseconds.
constexpr std::uint64_t latest_seconds = std::uint64_t{1} << 40;

constexpr std::string_view started_key = "com.korvane.started";

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (unsigned char c : bytes) value = value << 8 | c;
  return value;
}

// Bytes read front to back; a read past the end fails instead of reading on.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint64_t> number(std::size_t width) {
    if (width > bytes_.size()) return std::nullopt;
    auto value = big_endian(bytes_.substr(0, width));
    bytes_.remove_prefix(width);
    return value;
  }
  std::optional<std::string_view> bytes(std::uint64_t count) {
    if (count > bytes_.size()) return std::nullopt;
    auto taken = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return taken;
  }
  // A full box's version; its flags are skipped.
  std::optional<std::uint64_t> version() {
    auto version = number(1);
    return version && bytes(3) ? version : std::nullopt;
  }

 private:
  std::string_view bytes_;
};

struct BoxHeader {
  std::string_view type;
  std::uint64_t header_size;
  std::uint64_t size;  // the header included, never more than `room`
};

// `head` holds the first bytes of a box (up to 16), `room` what is left of its container. A
// size past the room is cut to it (a recorder killed mid-write leaves its last box short); one
// smaller than its own header is damage, and ends the reading of that container.
std::optional<BoxHeader> box_header(std::string_view head, std::uint64_t room) {
  if (head.size() < 8 || room < 8) return std::nullopt;
  BoxHeader box{head.substr(4, 4), 8, big_endian(head.substr(0, 4))};
  if (box.size == 1) {
    if (head.size() < 16) return std::nullopt;
    box.size = big_endian(head.substr(8, 8));
    box.header_size = 16;
  } else if (box.size == 0) {
    box.size = room;
  }
  if (box.size < box.header_size || box.header_size > room) return std::nullopt;
  box.size = std::min(box.size, room);
  return box;
}

struct Box {
  std::string_view type;
  std::string_view content;
};

std::vector<Box> boxes_in(std::string_view bytes) {
  std::vector<Box> boxes;
  while (boxes.size() < most_boxes_per_level) {
    auto header = box_header(bytes.substr(0, 16), bytes.size());
    if (!header) break;
    boxes.push_back(
        {header->type, bytes.substr(header->header_size, header->size - header->header_size)});
    bytes.remove_prefix(header->size);
  }
  return boxes;
}

std::optional<std::string_view> first_box(std::string_view bytes, std::string_view type) {
  for (const auto& box : boxes_in(bytes))
    if (box.type == type) return box.content;
  return std::nullopt;
}

// mvhd, tkhd and mdhd open alike: version, flags, then creation and modification times of 32
// or 64 bits by version. Reads the version and flags and gives the width of those times.
std::optional<std::size_t> time_width(Cursor& cursor) {
  auto version = cursor.version();
  if (!version) return std::nullopt;
  return *version == 1 ? 8 : 4;
}

std::optional<std::int64_t> creation_ms(std::string_view mvhd) {
  Cursor cursor(mvhd);
  auto width = time_width(cursor);
  auto seconds = width ? cursor.number(*width) : std::nullopt;
  if (!seconds || *seconds == 0 || *seconds > latest_seconds) return std::nullopt;
  return (static_cast<std::int64_t>(*seconds) - seconds_1904_to_1970) * 1000;
}

// The 32-bit field after the creation and modification times: tkhd's track id, mdhd's
// timescale.
std::optional<std::uint64_t> field_after_times(std::string_view box) {
  Cursor cursor(box);
  auto width = time_width(cursor);
  if (!width || !cursor.bytes(2 * *width)) return std::nullopt;
  return cursor.number(4);
}

// Each track's timescale, by track id.
std::map<std::uint64_t, std::uint64_t> timescales(std::string_view moov) {
  std::map<std::uint64_t, std::uint64_t> found;
  for (const auto& trak : boxes_in(moov)) {
    if (trak.type != "trak") continue;
    auto tkhd = first_box(trak.content, "tkhd");
    auto mdia = first_box(trak.content, "mdia");
    auto mdhd = mdia ? first_box(*mdia, "mdhd") : std::nullopt;
    auto track = tkhd ? field_after_times(*tkhd) : std::nullopt;
    auto timescale = mdhd ? field_after_times(*mdhd) : std::nullopt;
    if (track && timescale && *timescale > 0) found.emplace(*track, *timescale);
  }
  return found;
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number_at(std::string_view text, std::size_t at, std::size_t width) {
  int value = 0;
  for (char c : text.substr(at, width)) value = value * 10 + (c - '0');
  return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_since_epoch(int year, int month, int day) {
  year -= month <= 2;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

// "2026-12-17T10:54:31.123Z", or the same without milliseconds.
std::optional<std::int64_t> iso_ms(std::string_view text) {
  if (text.size() != 24 && text.size() != 20) return std::nullopt;
  const std::string_view shape = "0000-00-00T00:00:00.000Z";
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if ((shape[i] == '0') != all_digits(text.substr(i, 1)) ||
        (shape[i] != '0' && text[i] != shape[i]))
      return std::nullopt;
  if (text.back() != 'Z') return std::nullopt;
  int month = number_at(text, 5, 2), day = number_at(text, 8, 2);
  int hour = number_at(text, 11, 2), minute = number_at(text, 14, 2);
  int second = number_at(text, 17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::int64_t seconds = days_since_epoch(number_at(text, 0, 4), month, day) * 86400 + hour * 3600 +
                         minute * 60 + second;
  return seconds * 1000 + (text.size() == 24 ? number_at(text, 20, 3) : 0);
}

// The value of `key` among the metadata items of a meta box (handler mdta: keys numbered from
// 1, then ilst items whose type is that number, each holding a data box).
std::optional<std::string_view> metadata_item(std::string_view meta, std::string_view key) {
  // ISO's meta is a full box, QuickTime's a plain one; a full box's version and flags are 0.
  if (meta.size() >= 4 && big_endian(meta.substr(0, 4)) == 0) meta.remove_prefix(4);
  auto hdlr = first_box(meta, "hdlr");
  auto keys = first_box(meta, "keys");
  auto ilst = first_box(meta, "ilst");
  if (!hdlr || hdlr->size() < 12 || hdlr->substr(8, 4) != "mdta" || !keys || !ilst)
    return std::nullopt;
  Cursor cursor(*keys);
  auto count = cursor.version() ? cursor.number(4) : std::nullopt;
  std::optional<std::uint64_t> index;
  for (std::uint64_t i = 1; count && i <= *count && !index; ++i) {
    auto size = cursor.number(4);
    auto entry = size && *size >= 8 ? cursor.bytes(*size - 4) : std::nullopt;
    if (!entry) return std::nullopt;
    if (entry->substr(0, 4) == "mdta" && entry->substr(4) == key) index = i;
  }
  if (!index) return std::nullopt;
  for (const auto& item : boxes_in(*ilst)) {
    if (big_endian(item.type) != *index) continue;
    auto data = first_box(item.content, "data");
    Cursor value(data.value_or(""));
    // A type indicator of 1 is UTF-8 text; then the locale.
    if (value.number(4) != 1 || !value.number(4)) return std::nullopt;
    return value.bytes(data->size() - 8);
  }
  return std::nullopt;
}

struct Reference {
  std::uint64_t track;
  std::uint64_t ntp;
  std::uint64_t media_time;
};

std::optional<Reference> producer_reference(std::string_view prft) {
  Cursor cursor(prft);
  auto version = cursor.version();
  auto track = cursor.number(4);
  auto ntp = cursor.number(8);
  auto media_time = version ? cursor.number(*version == 1 ? 8 : 4) : std::nullopt;
  if (!track || !ntp || !media_time) return std::nullopt;
  return Reference{*track, *ntp, *media_time};
}

// An NTP time as milliseconds since 1970. Seconds without their top bit lie after 2036, in the
// next NTP era (RFC 4330).
std::int64_t ntp_ms(std::uint64_t ntp) {
  std::int64_t seconds = static_cast<std::int64_t>(ntp >> 32);
  if (seconds < (std::int64_t{1} << 31)) seconds += std::int64_t{1} << 32;
  std::int64_t fraction_ms = static_cast<std::int64_t>(((ntp & 0xffffffff) * 1000) >> 32);
  return (seconds - seconds_1900_to_1970) * 1000 + fraction_ms;
}

std::optional<FragmentStart> fragment_start(
    const Reference& reference, const std::map<std::uint64_t, std::uint64_t>& timescales) {
  auto it = timescales.find(reference.track);
  if (it == timescales.end() && timescales.size() == 1) it = timescales.begin();
  if (it == timescales.end() || reference.media_time / it->second > latest_seconds)
    return std::nullopt;
  auto movie_ms = reference.media_time / it->second * 1000 +
                  reference.media_time % it->second * 1000 / it->second;
  return FragmentStart{ntp_ms(reference.ntp), static_cast<std::int64_t>(movie_ms)};
}

std::string read_at(std::istream& in, std::uint64_t offset, std::uint64_t count) {
  std::string bytes(count, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(in ? count : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// Adds `fragment` to the timeline's points unless it comes out of order of either clock, or
// comes too soon after the last point without a pause between them: the timeline needs a point
// where the movie goes on after a pause, and else one per half second of movie. A crafted movie of
// a million tiny fragments would otherwise cost every page that shows it.
void add_point(std::vector<FragmentStart>& points, const FragmentStart& fragment) {
  if (points.size() == most_points) return;
  if (points.empty()) return points.push_back(fragment);
  const auto& last = points.back();
  std::int64_t movie_gap = fragment.movie_ms - last.movie_ms,
               wall_gap = fragment.wall_ms - last.wall_ms;
  if (movie_gap < 0 || wall_gap < 0) return;
  if (movie_gap >= point_spacing_ms || wall_gap - movie_gap >= point_spacing_ms)
    points.push_back(fragment);
}

std::vector<FragmentStart> timeline_points(const std::vector<FragmentStart>& fragments) {
  std::vector<FragmentStart> points;
  for (const auto& fragment : fragments) add_point(points, fragment);
  return points;
}

}  // namespace

MovieTiming read_movie_timing(std::istream& movie) {
  movie.seekg(0, std::ios::end);
  const auto end = movie.tellg();
  if (end <= 0) return {};
  const auto file_size = static_cast<std::uint64_t>(end);
  std::string moov;
  std::map<std::uint64_t, std::uint64_t> scales;  // the tracks' timescales, once moov is read
  // References come after moov in what a recorder writes; any before it wait for its timescales.
  std::vector<Reference> waiting;
  MovieTiming timing;
  auto add_reference = [&](const Reference& reference) {
    if (auto start = fragment_start(reference, scales)) add_point(timing.fragments, *start);
  };
  std::uint64_t offset = 0;
  for (int n = 0; n < most_top_level_boxes && offset < file_size; ++n) {
    auto head = read_at(movie, offset, std::min<std::uint64_t>(16, file_size - offset));
    auto box = box_header(head, file_size - offset);
    if (!box) break;
    auto content_size = box->size - box->header_size;
    if (box->type == "moov" && moov.empty() && content_size <= largest_moov) {
      moov = read_at(movie, offset + box->header_size, content_size);
      scales = timescales(moov);
      if (!scales.empty()) {
        for (const auto& reference : waiting) add_reference(reference);
        waiting.clear();
      }
    }
    if (box->type == "prft" && content_size <= largest_prft)
      if (auto reference =
              producer_reference(read_at(movie, offset + box->header_size, content_size))) {
        if (!scales.empty())
          add_reference(*reference);
        else if (waiting.size() < most_points)
          waiting.push_back(*reference);
      }
    offset += box->size;
  }

  auto mvhd = first_box(moov, "mvhd");
  auto udta = first_box(moov, "udta");
  auto meta = udta ? first_box(*udta, "meta") : std::nullopt;
  auto started = meta ? metadata_item(*meta, started_key) : std::nullopt;
  timing.started_ms = started ? iso_ms(*started) : std::nullopt;
  if (!timing.started_ms && mvhd) timing.started_ms = creation_ms(*mvhd);
  return timing;
}

nlohmann::json timing_json(const MovieTiming& timing) {
  nlohmann::json fragments = nlohmann::json::array();
  for (const auto& fragment : timing.fragments)
    fragments.push_back({fragment.wall_ms, fragment.movie_ms});
  return {{"started", timing.started_ms ? nlohmann::json(*timing.started_ms) : nullptr},
          {"fragments", fragments}};
}

MovieTiming timing_from_json(const nlohmann::json& stored) {
  MovieTiming timing;
  if (!stored.is_object()) return timing;
  if (auto started = stored.find("started"); started != stored.end() && started->is_number())
    timing.started_ms = started->get<std::int64_t>();
  std::vector<FragmentStart> fragments;
  if (auto found = stored.find("fragments"); found != stored.end() && found->is_array())
    for (const auto& pair : *found)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_number() && pair[1].is_number())
        fragments.push_back({pair[0].get<std::int64_t>(), pair[1].get<std::int64_t>()});
  // A timeline stored by an earlier version kept every fragment.
  timing.fragments = timeline_points(fragments);
  return timing;
}

std::optional<std::int64_t> movie_ms_at(const MovieTiming& timing, std::int64_t wall_ms) {
  const auto& fragments = timing.fragments;
  if (fragments.empty()) {
    if (!timing.started_ms) return std::nullopt;
    return std::max<std::int64_t>(0, wall_ms - *timing.started_ms);
  }
  std::size_t last = fragments.size();
  for (std::size_t i = 0; i < fragments.size(); ++i)
    if (fragments[i].wall_ms <= wall_ms) last = i;
  if (last == fragments.size()) return 0;
  const auto& from = fragments[last];
  std::int64_t at = from.movie_ms + (wall_ms - from.wall_ms);
  if (last + 1 < fragments.size())
    at = std::min(at, std::max(from.movie_ms, fragments[last + 1].movie_ms));
  return at;
}

}  // namespace korvane::service
