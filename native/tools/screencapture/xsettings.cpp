/*
 * Looks up an integer setting by name in a serialized XSETTINGS blob. It walks each entry's
 * header, name and value in turn through a Reader, checking the remaining length before each read.
 * It gives nothing on any truncated or unknown entry.
 */
#include "xsettings.h"

#include <cstddef>

namespace korvane::capture {
namespace {

enum class SettingType : std::uint8_t { integer = 0, text = 1, colour = 2 };

// Reads the little- or big-endian fields of the settings, failing softly past the end.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> data, bool big_endian) : data_(data), big_(big_endian) {}

  // Written as a subtraction so that a large count cannot overflow; at_ stays within the size as
  // long as callers check has before every read.
  bool has(std::size_t count) const { return count <= data_.size() - at_; }
  void skip(std::size_t count) { at_ += count; }
  std::uint8_t byte() { return data_[at_++]; }
  std::uint32_t number(std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // Big-endian takes the bytes in order, little-endian from the last: bytes 01 02 at width 2
      // read as 0x0102 big-endian and 0x0201 little-endian.
      const std::uint32_t part = data_[at_ + (big_ ? i : width - 1 - i)];
      value = value << 8 | part;
    }
    at_ += width;
    return value;
  }
  std::string_view text(std::size_t length) {
    std::string_view value(reinterpret_cast<const char*>(data_.data() + at_), length);
    at_ += length;
    return value;
  }

 private:
  std::span<const std::uint8_t> data_;
  bool big_;
  std::size_t at_ = 0;
};

// Rounds up to a multiple of four: 5 gives 8, 8 stays 8, 0 stays 0.
constexpr std::size_t padded(std::size_t length) { return (length + 3) / 4 * 4; }

}  // namespace

std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> data,
                                              std::string_view name) {
  // Header: byte order, three unused bytes, serial, number of settings.
  if (data.size() < 12 || data[0] > 1) return std::nullopt;
  Reader reader(data, data[0] == 1);
  reader.skip(8);
  const std::uint32_t count = reader.number(4);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each: type, unused byte, name length, the name padded to 4, last-change serial, value.
    if (!reader.has(4)) return std::nullopt;
    const auto type = SettingType(reader.byte());
    reader.skip(1);
    const std::size_t name_length = reader.number(2);
    // Covers the name, its padding and the four-byte serial that follows it.
    if (!reader.has(padded(name_length) + 4)) return std::nullopt;
    const std::string_view found = reader.text(name_length);
    reader.skip(padded(name_length) - name_length + 4);
    switch (type) {
      case SettingType::integer:
        if (!reader.has(4)) return std::nullopt;
        if (found == name) return std::int32_t(reader.number(4));
        reader.skip(4);
        break;
      case SettingType::text: {
        if (!reader.has(4)) return std::nullopt;
        const std::size_t length = reader.number(4);
        if (!reader.has(padded(length))) return std::nullopt;
        reader.skip(padded(length));
        break;
      }
      case SettingType::colour:
        if (!reader.has(8)) return std::nullopt;
        reader.skip(8);
        break;
      // An unknown type has no known value size, so the walk cannot go on.
      default:
        return std::nullopt;
    }
    // A matching name of another type ends the search, rather than looking for a later entry with
    // the same name.
    if (found == name) return std::nullopt;  // there, but not an integer
  }
  return std::nullopt;
}

}  // namespace korvane::capture
