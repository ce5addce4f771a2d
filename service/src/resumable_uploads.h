#pragma once
// Evidence sent in parts that survive a dropped connection or a restart of either end, by the
// core protocol of tus 1.0 (docs/service.md): a create request answers the upload's address, each
// part is appended at the offset it names, HEAD tells how much has arrived, and the last part
// attaches the whole with the checks of the multipart routes.
#include "context.h"
#include "http.h"

namespace korvane::service {

// An upload left unfinished this long after its last part is swept away.
inline constexpr std::int64_t resumable_upload_lifetime_ms = 24LL * 60 * 60 * 1000;

void add_resumable_upload_routes(Router& router, const Context& context);

}  // namespace korvane::service
