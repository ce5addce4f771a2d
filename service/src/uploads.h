#pragma once
// Evidence: screenshots of steps and the recording of a test, streamed to disk, checked by their
// bytes, and served without a token at addresses nobody can guess.
#include <filesystem>
#include <optional>
#include <string>

#include "context.h"
#include "http.h"
#include "pages.h"

namespace korvane::service {

// Room for the multipart framing around the largest file: an upload's body may be this much
// longer than the largest file before its declared length alone refuses it.
inline constexpr std::uint64_t upload_framing_bytes = 1 << 20;

void add_upload_routes(Router& router, const Context& context);

// Where a piece of evidence goes: a step's screenshot, or the test's recording without a step.
struct EvidenceTarget {
  std::string user_id;
  std::string slug;
  std::string test_id;
  std::optional<std::string> step;  // the step's path segment
};

// Refuses (ApiError) what `user_id` may not attach there.
void check_evidence_target(const Context& context, const EvidenceTarget& target);

// Attaches a file received whole by other means (a resumable upload) with the checks of the
// multipart routes; the file is moved into place, or removed if refused.
Reply attach_evidence_file(const Context& context, const EvidenceTarget& target,
                           const std::filesystem::path& file);

// Serves the uploaded files under /files/.
void serve_uploaded_files(Pages& pages, const Context& context);

}  // namespace korvane::service
