#pragma once
// The command line of korvane-service.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane::service {

struct Options {
  std::string host = "127.0.0.1";
  int port = -1;
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> seed;
  std::string public_url;  // empty: http://<host>:<port>
  std::vector<std::string> allowed_origins;
  std::string team_key;  // empty: a random one, printed at start-up
  std::uint64_t max_upload_bytes = std::uint64_t{4096} << 20;
};

// Throws std::invalid_argument with a sentence for the operator.
Options parse_options(int argc, char** argv);

}  // namespace korvane::service
