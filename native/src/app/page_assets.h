#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/embedded_files.h"
#include "shell/app_config.h"

namespace korvane {

// The file's bytes, decompressed afresh; nothing when the key is unknown or its stream is
// damaged, so a damaged entry is treated like a missing one.
std::optional<Bytes> find_asset(std::span<const embedded::EmbeddedFile> table,
                                std::string_view key);

// Answers a request path of the page: percent-decoded, the root and every unknown path get
// "index.html".
std::optional<PageResponse> serve_page(std::span<const embedded::EmbeddedFile> table,
                                       std::string_view request_path);

}  // namespace korvane
