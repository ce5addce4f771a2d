#pragma once
// A capture sent to the service by the native side (uploads/), and how far it is.
#include <nlohmann/json.hpp>
#include <string>

#include "result/result.h"
#include "uploads/capture_uploads.h"

namespace korvane {

struct UploadRequest {
  std::string capture;
  UploadTarget target;
  std::string token;  // serves this upload only, and is kept nowhere
};

// Starts sending the capture to its target: {"upload": id} at once. The capture must pass the
// capture folder's rules, be opened without following a link, and be of the target's kind (a
// recording for the test, a screenshot for a step). It stays in the folder; the page releases it
// once the upload is done.
Result<nlohmann::json> upload_capture(CaptureUploads& uploads, const UploadRequest& request);

// What CaptureUploads::status tells.
Result<nlohmann::json> upload_status(CaptureUploads& uploads, const std::string& upload);

}  // namespace korvane
