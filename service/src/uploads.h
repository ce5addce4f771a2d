#pragma once
// Evidence: screenshots of steps and the recording of a test, streamed to disk, checked by their
// bytes, and served without a token at addresses nobody can guess.
#include "context.h"
#include "http.h"

namespace korvane::service {

// Room for the multipart framing around the largest file: an upload's body may be this much
// longer than the largest file before its declared length alone refuses it.
inline constexpr std::uint64_t upload_framing_bytes = 1 << 20;

void add_upload_routes(Router& router, const Context& context);

// Serves the uploaded files under /files/.
void serve_uploaded_files(httplib::Server& server, const Context& context);

}  // namespace korvane::service
