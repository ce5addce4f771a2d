#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace korvane {

// Screenshots and recordings are files in a folder of the app's own, from the capture tool
// until the page says its own copy is safe, so that a crash at any moment leaves them for the
// next start. A capture is named by its file name, its id.
struct CaptureKind {
  std::string_view name;  // "screenshot" or "recording"
  std::string_view extension;
  std::string_view content_type;
};

inline constexpr CaptureKind screenshot_capture{"screenshot", ".png", "image/png"};
inline constexpr CaptureKind recording_capture{"recording", ".mov", "video/quicktime"};

struct CaptureInfo {
  std::string id;
  CaptureKind kind;
  std::uint64_t size = 0;
  std::string modified;  // ISO 8601 UTC
  std::string path;
  // A recording that ended before it was stopped: how long it is, and why, for the tester.
  std::string cut_short;
};

// `$XDG_DATA_HOME/korvane/captures` (else ~/.local/share/…), made mode 0700 if missing; a
// link, a folder of another user, or anything but a folder there is refused, and one that
// others may read is closed to them.
Result<std::string> capture_folder();

// A path for a new capture of that kind that no file has yet; the capture tool creates it.
Result<std::string> new_capture_path(const CaptureKind& kind);

// What is known of the capture at `path`, once the tool has written it.
Result<CaptureInfo> describe_capture(const std::string& path);
nlohmann::json capture_json(const CaptureInfo& capture);

// When the capture at `path` was last written to.
std::optional<std::chrono::system_clock::time_point> last_written(const std::string& path);

// Whether the disk that holds the capture folder has no room left for a capture, as when a
// capture tool failed on it.
bool capture_disk_full();

// Every capture in the folder, oldest first, but the one at `except` (a recording that runs).
Result<std::vector<CaptureInfo>> list_captures(const std::optional<std::string>& except);

// The path of the capture called `id` in the capture folder; any other name is refused, so no
// name reaches outside it.
Result<std::string> capture_path(std::string_view id);

// Marks the captures this run makes as its own for as long as it runs: a second app started on
// the same data, where the desktop could not hand it over to the first, neither lists them as
// left over nor reads nor releases them.
Status hold_own_captures();

// Refuses a capture that another app, running on the same data, holds as its own.
Status not_another_apps(std::string_view id);

}  // namespace korvane
