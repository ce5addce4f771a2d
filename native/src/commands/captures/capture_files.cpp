#include "commands/captures/capture_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <tuple>

namespace korvane {
namespace {

constexpr std::array<CaptureKind, 2> capture_kinds{screenshot_capture, recording_capture};

Error system_error(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

std::string data_home() {
#ifdef __APPLE__
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/Library/Application Support";
#else
  // A relative value names no folder of the user's, so it counts as unset.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "") + "/.local/share";
#endif
}

// A folder only this user may enter: made 0700, or, already there, a real folder of this
// user's (not a link to one elsewhere), closed to others if it was open.
Status private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return system_error("Cannot create " + path);
  const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return system_error("Cannot use " + path + " for captures");
  struct stat info {};
  const bool read = fstat(descriptor, &info) == 0;
  Status outcome = success();
  if (!read)
    outcome = system_error("Cannot use " + path + " for captures");
  else if (info.st_uid != geteuid())
    outcome = Error{"Cannot use " + path + " for captures: it belongs to another user"};
  else if ((info.st_mode & 077) != 0 && fchmod(descriptor, 0700) != 0)
    outcome = system_error("Cannot close " + path + " to other users");
  close(descriptor);
  return outcome;
}

std::optional<CaptureKind> kind_of(std::string_view id) {
  const bool plain =
      !id.empty() && id.front() != '.' && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
      });
  if (!plain) return std::nullopt;
  for (const auto& kind : capture_kinds) {
    const std::string prefix = std::string(kind.name) + "-";
    if (id.size() > prefix.size() + kind.extension.size() && id.starts_with(prefix) &&
        id.ends_with(kind.extension))
      return kind;
  }
  return std::nullopt;
}

// Every running app holds a write lock on one byte of this file beside the capture folder, at its
// process id, which the system lets go of when the process ends, however it ends. The file is
// opened once: closing any descriptor of it would let go of the process's lock.
constexpr char owners_file[] = ".lock";

int owners_descriptor() {
  static std::string opened_in;
  static int descriptor = -1;
  auto folder = capture_folder();
  if (!folder) return -1;
  // Kept open, as the lock is, should the folder change (only tests move it).
  if (descriptor < 0 || opened_in != folder.value()) {
    descriptor = open((folder.value() + owners_file).c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    opened_in = folder.value();
  }
  return descriptor;
}

struct flock byte_of(pid_t process) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = process;
  lock.l_len = 1;
  return lock;
}

// Capture ids hold the id of the process that made them: <kind>-<ms>-<pid>-<n><extension>.
std::optional<pid_t> maker_of(std::string_view id) {
  std::size_t at = 0;
  for (int dash = 0; dash < 2; ++dash) {
    at = id.find('-', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  pid_t process = 0;
  const auto end = id.find('-', at);
  if (end == std::string_view::npos || end == at) return std::nullopt;
  for (char digit : id.substr(at, end - at)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    process = process * 10 + (digit - '0');
  }
  return process;
}

// Whether the capture is another running app's. The lock this process holds is no conflict to
// itself, so its own captures are never another's.
bool another_app_holds(std::string_view id) {
  auto maker = maker_of(id);
  const int descriptor = owners_descriptor();
  if (!maker || descriptor < 0) return false;
  struct flock lock = byte_of(*maker);
  return fcntl(descriptor, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

std::string utc_time(const struct timespec& at) {
  struct tm parts {};
  gmtime_r(&at.tv_sec, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03ldZ", at.tv_nsec / 1000000);
  return text;
}

}  // namespace

Result<std::string> capture_folder() {
  const std::string app_folder = data_home() + "/korvane";
  std::error_code ignored;
  std::filesystem::create_directories(data_home(), ignored);
  for (const auto& folder : {app_folder, app_folder + "/captures"})
    if (auto made = private_folder(folder); !made) return made.error();
  return app_folder + "/captures";
}

Result<std::string> new_capture_path(const CaptureKind& kind) {
  static std::atomic<unsigned> counter{0};
  auto folder = capture_folder();
  if (!folder) return folder.error();
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return folder.value() + "/" + std::string(kind.name) + "-" + std::to_string(now.count()) + "-" +
         std::to_string(static_cast<unsigned>(getpid())) + "-" + std::to_string(++counter) +
         std::string(kind.extension);
}

Result<CaptureInfo> describe_capture(const std::string& path) {
  const std::string id = std::filesystem::path(path).filename();
  auto kind = kind_of(id);
  if (!kind) return Error{"There is no capture called " + id};
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return Error{std::strerror(errno)};
  if (!S_ISREG(info.st_mode)) return Error{"Cannot read " + path + ": it is not a plain file"};
  return CaptureInfo{.id = id,
                     .kind = *kind,
                     .size = static_cast<std::uint64_t>(info.st_size),
                     .modified = utc_time(info.st_mtim),
                     .path = path,
                     .cut_short = ""};
}

nlohmann::json capture_json(const CaptureInfo& capture) {
  nlohmann::json described = {{"capture", capture.id},
                              {"kind", capture.kind.name},
                              {"type", capture.kind.content_type},
                              {"size", capture.size},
                              {"modified", capture.modified}};
  if (!capture.cut_short.empty()) described["cut_short"] = capture.cut_short;
  return described;
}

std::optional<std::chrono::system_clock::time_point> last_written(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// A failed write leaves the disk with less room than a block or two; a tool that failed for
// another reason leaves it with what it had, which this counts as full only below a megabyte.
bool capture_disk_full() {
  constexpr std::uint64_t room_for_a_capture = 1 << 20;
  auto folder = capture_folder();
  struct statvfs disk {};
  if (!folder || statvfs(folder.value().c_str(), &disk) != 0) return false;
  return std::uint64_t(disk.f_bavail) * disk.f_frsize < room_for_a_capture;
}

Result<std::vector<CaptureInfo>> list_captures(const std::optional<std::string>& except) {
  auto folder = capture_folder();
  if (!folder) return folder.error();
  std::vector<CaptureInfo> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder.value(), error)) {
    const std::string path = entry.path();
    if (except && path == *except) continue;
    if (another_app_holds(entry.path().filename().string())) continue;
    if (auto capture = describe_capture(path)) found.push_back(std::move(capture).value());
  }
  if (error) return Error{"Cannot list " + folder.value() + ": " + error.message()};
  std::sort(found.begin(), found.end(), [](const CaptureInfo& a, const CaptureInfo& b) {
    return std::tie(a.modified, a.id) < std::tie(b.modified, b.id);
  });
  return found;
}

Result<std::string> capture_path(std::string_view id) {
  if (!kind_of(id)) return Error{"There is no capture called " + std::string(id)};
  auto folder = capture_folder();
  if (!folder) return folder.error();
  return folder.value() + "/" + std::string(id);
}

Status hold_own_captures() {
  const int descriptor = owners_descriptor();
  if (descriptor < 0) return system_error("Cannot mark this run's captures as its own");
  struct flock lock = byte_of(getpid());
  if (fcntl(descriptor, F_SETLK, &lock) != 0)
    return system_error("Cannot mark this run's captures as its own");
  return success();
}

Status not_another_apps(std::string_view id) {
  if (another_app_holds(id))
    return Error{"The capture " + std::string(id) +
                 " belongs to another Korvane that is running; take it there."};
  return success();
}

}  // namespace korvane
