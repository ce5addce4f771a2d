#pragma once
// Captures on their way to the service, each on a worker thread of its own: the command that
// starts one answers at once with its id, and the page asks how far it is.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "result/result.h"
#include "uploads/upload_address.h"

namespace korvane {

struct CaptureUpload {
  int fd;  // the capture's file, open; the upload closes it
  std::uint64_t size;
  UploadTarget target;
  std::string token;
  // Where the upload's address at the service is kept while it runs, so that the next attempt,
  // in this run of the app or the next, goes on from the service's offset.
  std::string resume_file;
};

class CaptureUploads {
 public:
  CaptureUploads();
  // Cancels whatever still runs.
  ~CaptureUploads();
  CaptureUploads(const CaptureUploads&) = delete;
  CaptureUploads& operator=(const CaptureUploads&) = delete;

  // Starts the upload and answers its id; an error for a target that has no address.
  Result<std::string> start(CaptureUpload upload);

  // {"state": "sending" | "done" | "failed", "sent", "total"}, and of a failure: "status" (the
  // service's, 0 when none came), "error" (the service's sentence, or what failed), and
  // "unreachable" when no answer came. An upload is forgotten once its end has been read.
  Result<nlohmann::json> status(const std::string& id);

  // Calls off every upload under way and waits for their threads: at exit. What the service
  // has of each, it keeps, and the next attempt goes on from there.
  void cancel_all();

 private:
  struct Job;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::atomic<bool> cancelled_{false};
  unsigned next_id_ = 0;
};

}  // namespace korvane
