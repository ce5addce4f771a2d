#pragma once
// The command line of korvane-service, and the secrets it takes from files and the environment.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "login_limits.h"
#include "mail.h"

namespace korvane::service {

struct Options {
  std::string host = "127.0.0.1";
  int port = -1;
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> seed;
  std::string public_url;  // empty: http://<host>:<port>
  std::vector<std::string> allowed_origins;
  std::string team_key;  // from --team-key, which shows it in the process list
  std::optional<std::filesystem::path> team_key_file;
  std::uint64_t max_upload_bytes = std::uint64_t{4096} << 20;
  std::string smtp_url;  // empty: codes go to the outbox file
  std::string mail_from;
  LoginLimits login_limits;
  std::vector<std::string> trusted_proxies;
};

// Throws std::invalid_argument with a sentence for the operator.
Options parse_options(int argc, char** argv);

// The team key from --team-key-file, else KORVANE_TEAM_KEY, else --team-key; empty when none is
// given. Throws std::invalid_argument when the file cannot be read or holds no key.
std::string configured_team_key(const Options& options);

// --smtp and --mail-from with the credentials from KORVANE_SMTP_USER and KORVANE_SMTP_PASSWORD.
// Throws std::invalid_argument when only the password is set.
SmtpSettings smtp_settings(const Options& options);

struct BackupOptions {
  std::filesystem::path data_dir;
  std::filesystem::path file;
};

// The arguments after `backup`: --data-dir DIR FILE. Throws std::invalid_argument.
BackupOptions parse_backup_options(int argc, char** argv);

}  // namespace korvane::service
