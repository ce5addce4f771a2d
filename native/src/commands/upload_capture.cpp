/*
 * Checks a capture against its upload target, opens it without following a link and hands the
 * descriptor, its size and a scratch path to CaptureUploads::start. The page gets the upload's id
 * and asks upload_status how far it is.
 */
#include "commands/upload_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/captures/capture_files.h"
#include "commands/commands.h"

namespace korvane {

Result<nlohmann::json> upload_capture(CaptureUploads& uploads, const UploadRequest& request) {
  auto file = read_capture(request.capture);
  if (!file) return file.error();
  const std::string& path = file.value().path;
  auto described = describe_capture(path);
  if (!described) return described.error();
  const bool for_step = request.target.step.has_value();
  // A step takes only a screenshot and the test only a capture that is not one; a screenshot named
  // for the test is refused.
  if (for_step != (described.value().kind.name == screenshot_capture.name))
    return Error{"The capture " + request.capture + " is not " +
                 (for_step ? "a screenshot, for a step" : "a recording, for the test")};
  // Checked already, but the file may have been swapped for a link since.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // The reason is taken before close runs, so errno still holds the failure of open.
    const std::string reason = fd < 0 ? std::strerror(errno) : "it is not a plain file";
    if (fd >= 0) ::close(fd);
    return Error{"Cannot read the capture " + request.capture + ": " + reason};
  }
  auto folder = capture_folder();
  // The descriptor is still held here, so this failure must close it.
  if (!folder) {
    ::close(fd);
    return folder.error();
  }
  // The size comes from fstat on the same descriptor, so it belongs to the file being sent; the
  // scratch path is a hidden ".<capture>.upload" beside the captures.
  auto id = uploads.start({fd, static_cast<std::uint64_t>(info.st_size), request.target,
                           request.token, folder.value() + "/." + request.capture + ".upload"});
  if (!id) return id.error();
  return nlohmann::json{{"upload", id.value()}};
}

Result<nlohmann::json> upload_status(CaptureUploads& uploads, const std::string& upload) {
  return uploads.status(upload);
}

}  // namespace korvane
