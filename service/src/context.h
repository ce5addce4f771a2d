#pragma once
// What every part of the running service shares: the database, its folders and its addresses,
// and how log-in codes go out.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "login_limits.h"
#include "mail.h"

namespace korvane::service {

struct Context {
  Database& db;
  std::string public_url;  // absolute, without a trailing slash
  std::filesystem::path files_dir;
  std::filesystem::path incoming_dir;  // uploads in progress, moved to files_dir on commit
  std::uint64_t max_upload_bytes;
  const CodeMailer& mailer;
  LoginLimits login_limits;
  std::vector<std::string> trusted_proxies;
};

// A stored address as the page gets it: one that begins with '/' is taken relative to the
// public URL, so seeds can name the service's own demo site without knowing its port.
std::string absolute_address(const Context& context, std::string_view address);

std::string file_address(const Context& context, std::string_view file_name);

// What an uploaded movie is served as, and what its record says: browsers play a QuickTime movie
// of H.264 served as MP4, where "video/quicktime" makes Chromium download it.
inline constexpr const char* movie_content_type = "video/mp4";

std::int64_t now_ms();
std::string iso_time(std::int64_t ms);

}  // namespace korvane::service
