/*
 * Creates a new file for the still or movie and returns its open descriptor, or an error naming
 * the path and the system's reason.
 */
#include "output_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace korvane::capture {

Result<int> create_output_file(const std::string& path) {
  const int descriptor =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) return Error{"cannot write " + path + ": " + std::strerror(errno)};
  return descriptor;
}

}  // namespace korvane::capture
