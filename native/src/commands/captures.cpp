// The commands that hand captures over to the page: those a run before this one left, the
// file of one as a File, and its release once the page's own copy is safe.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "commands/captures/capture_files.h"
#include "commands/commands.h"
#include "commands/recording/recorder.h"

namespace korvane {
namespace {

Error system_error(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

}  // namespace

Result<nlohmann::json> leftover_captures(Recording& state) {
  std::optional<std::string> recording;
  {
    std::lock_guard guard(state.lock);
    if (state.slot) recording = state.slot->movie_path;
  }
  auto captures = list_captures(recording);
  if (!captures) return captures.error();
  auto listed = nlohmann::json::array();
  for (const auto& capture : captures.value()) listed.push_back(capture_json(capture));
  return listed;
}

Result<PageFile> read_capture(std::string_view id) {
  auto path = capture_path(id);
  if (!path) return path.error();
  if (auto own = not_another_apps(id); !own) return own.error();
  struct stat info {};
  if (lstat(path.value().c_str(), &info) != 0)
    return system_error("Cannot read the capture " + std::string(id));
  if (!S_ISREG(info.st_mode))
    return Error{"The capture " + std::string(id) + " is not a plain file"};
  return PageFile{path.value()};
}

Status release_capture(std::string_view id) {
  auto path = capture_path(id);
  if (!path) return path.error();
  if (auto own = not_another_apps(id); !own) return own;
  // Releasing twice, or a capture already gone, leaves the same state as releasing once.
  if (unlink(path.value().c_str()) != 0 && errno != ENOENT)
    return system_error("Cannot delete the capture " + std::string(id));
  return success();
}

}  // namespace korvane
