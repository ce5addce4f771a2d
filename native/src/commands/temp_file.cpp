#include "commands/temp_file.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace korvane {
namespace {

std::string per_user_temp_directory() {
#ifdef _CS_DARWIN_USER_TEMP_DIR
  char buffer[1024];
  std::size_t length = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  if (length > 0 && length <= sizeof buffer) return buffer;
#endif
  return {};
}

std::string temp_directory() {
  // An empty TMPDIR would put scratch files in whatever folder the app was started from.
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) return tmpdir;
  if (auto per_user = per_user_temp_directory(); !per_user.empty()) return per_user;
  return "/tmp";
}

}  // namespace

std::string temp_file(std::string_view name) {
  auto file_name = "korvane-" + std::to_string(static_cast<unsigned>(getpid())) + "-";
  file_name += name;
  return (std::filesystem::path(temp_directory()) / file_name).string();
}

}  // namespace korvane
