#include "options.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace korvane::service {
namespace {

constexpr const char* usage =
    "usage: korvane-service --port N --data-dir DIR [--seed FILE] [--public-url URL] "
    "[--allow-origin ORIGIN]... [--host ADDR] [--team-key KEY] [--max-upload-mb N]";

std::uint64_t number(std::string_view text, std::uint64_t max, const std::string& option) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max)
    throw std::invalid_argument(option + " needs a whole number up to " + std::to_string(max));
  return value;
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value; " + usage);
    std::string value = argv[++i];
    if (option == "--port")
      options.port = static_cast<int>(number(value, 65535, option));
    else if (option == "--data-dir")
      options.data_dir = value;
    else if (option == "--seed")
      options.seed = value;
    else if (option == "--public-url")
      options.public_url = value;
    else if (option == "--allow-origin")
      options.allowed_origins.push_back(value);
    else if (option == "--host")
      options.host = value;
    else if (option == "--team-key")
      options.team_key = value;
    else if (option == "--max-upload-mb")
      options.max_upload_bytes = number(value, 1 << 20, option) << 20;
    else
      throw std::invalid_argument("unknown option " + option + "; " + usage);
  }
  if (options.port < 0) throw std::invalid_argument(std::string("--port is required; ") + usage);
  if (options.data_dir.empty())
    throw std::invalid_argument(std::string("--data-dir is required; ") + usage);
  if (!options.public_url.starts_with("http://") && !options.public_url.starts_with("https://") &&
      !options.public_url.empty())
    throw std::invalid_argument("--public-url must be an absolute http or https address");
  while (options.public_url.ends_with('/')) options.public_url.pop_back();
  return options;
}

}  // namespace korvane::service
