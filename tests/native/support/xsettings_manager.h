#pragma once

#include <cstdint>
#include <vector>

struct _XDisplay;

namespace korvane::testing {

// The value of an _XSETTINGS_SETTINGS property holding one integer setting, in the byte order
// a manager chooses.
std::vector<std::uint8_t> xsettings_with_integer(const char* name, std::int32_t value,
                                                 bool big_endian = false);

// A small XSETTINGS manager on $DISPLAY, as a desktop runs one: while it lives, screen 0's
// settings say Gdk/WindowScalingFactor = scale. Made before GTK starts, so GTK reads it then.
class XSettingsManager {
 public:
  explicit XSettingsManager(int scale);
  ~XSettingsManager();
  XSettingsManager(const XSettingsManager&) = delete;
  XSettingsManager& operator=(const XSettingsManager&) = delete;
  bool running() const { return display_ != nullptr; }

 private:
  _XDisplay* display_ = nullptr;
};

}  // namespace korvane::testing
