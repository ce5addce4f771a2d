/*
 * Tests xsettings_integer on buffers built by xsettings_with_integer or by hand: both byte orders,
 * skipping settings of other types, and truncated or damaged data.
 */
#include "xsettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "xsettings_manager.h"

namespace korvane::capture {
namespace {

using korvane::testing::xsettings_with_integer;

TEST(XSettings, FindsTheIntegerInEitherByteOrder) {
  for (bool big_endian : {false, true}) {
    auto bytes = xsettings_with_integer("Gdk/WindowScalingFactor", 2, big_endian);
    EXPECT_EQ(xsettings_integer(bytes, "Gdk/WindowScalingFactor"), 2) << big_endian;
    // A name that is absent gives nothing rather than a default.
    EXPECT_EQ(xsettings_integer(bytes, "Gdk/UnscaledDPI"), std::nullopt) << big_endian;
  }
}

TEST(XSettings, SkipsSettingsOfOtherTypesBeforeIt) {
  // Little-endian: a text "Net/ThemeName" = "Adwaita", a colour, then the integer 3.
  std::vector<std::uint8_t> bytes{
      0,   0,   0,   0,   1,   0,   0,   0,   3,   0,   0,   0,   1,   0, 13, 0, 'N',
      'e', 't', '/', 'T', 'h', 'e', 'm', 'e', 'N', 'a', 'm', 'e', 0,   0, 0,  0, 0,
      0,   0,   7,   0,   0,   0,   'A', 'd', 'w', 'a', 'i', 't', 'a', 0, 2,  0, 1,
      0,   'c', 0,   0,   0,   0,   0,   0,   0,   1,   2,   3,   4,   5, 6,  7, 8};
  auto integer = xsettings_with_integer("Gdk/WindowScalingFactor", 3);
  // The generated buffer's first 12 bytes are left off, so its setting follows the hand-written
  // ones under their header.
  bytes.insert(bytes.end(), integer.begin() + 12, integer.end());
  EXPECT_EQ(xsettings_integer(bytes, "Gdk/WindowScalingFactor"), 3);
  // The text setting of that name is no integer.
  EXPECT_EQ(xsettings_integer(bytes, "Net/ThemeName"), std::nullopt);
}

TEST(XSettings, MalformedDataGivesNothing) {
  auto whole = xsettings_with_integer("Gdk/WindowScalingFactor", 2);
  // Every strict prefix, from empty to one byte short, gives nothing.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(length));
    EXPECT_EQ(xsettings_integer(cut, "Gdk/WindowScalingFactor"), std::nullopt) << length;
  }
  auto bad_order = whole;
  // An unknown byte-order mark at byte 0 rejects the whole buffer.
  bad_order[0] = 7;
  EXPECT_EQ(xsettings_integer(bad_order, "Gdk/WindowScalingFactor"), std::nullopt);
  auto many = whole;
  many[8] = 0xff;  // claims 255 settings, holds one
  // The search stops at the match, so a count larger than the settings present does not hide a
  // setting found first.
  EXPECT_EQ(xsettings_integer(many, "Gdk/WindowScalingFactor"), 2);
}

}  // namespace
}  // namespace korvane::capture
