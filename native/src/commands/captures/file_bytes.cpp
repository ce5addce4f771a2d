/*
 * Reads, writes and deletes whole files through raw POSIX calls, turning errno into an Error that
 * carries the system's text. Reading refuses a link at the path and keeps its descriptor in a
 * guard that closes it on every return. Writing closes its descriptor by hand on each way out.
 */
#include "commands/captures/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane {
namespace {

// Must run straight after the failing call, before anything else can change errno.
Error last_system_error() { return Error{std::strerror(errno)}; }

// Closes on scope exit, so each early return in read_file releases the descriptor; copying is
// refused so that no two guards close one descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<Bytes> read_file(const std::string& path) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return last_system_error();
  struct stat info {};
  if (fstat(file.get(), &info) < 0) return last_system_error();
  // Sized once from fstat, so a 5 MB movie is one 5 MB buffer that never grows.
  Bytes bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_system_error();
    // End of file before the fstat size was reached: the file shrank meanwhile.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // A file that shrank while being read is returned as it ended up.
  bytes.resize(filled);
  return bytes;
}

Status write_file(const std::string& path, const Bytes& bytes) {
  // Mode 0600 applies only to a file made here; an existing file keeps its mode and is truncated.
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return Error{std::strerror(errno)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(file, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      // errno is taken before close, which could overwrite it.
      Error failure{std::strerror(errno)};
      close(file);
      return failure;
    }
    done += std::size_t(written);
  }
  // A failing close can report a write that never reached the disk, so it fails the whole write.
  if (close(file) != 0) return Error{std::strerror(errno)};
  return success();
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

}  // namespace korvane
