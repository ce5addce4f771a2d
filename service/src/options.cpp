/*
 * Turns the command line into Options or BackupOptions, and resolves the settings that may also
 * come from the environment. parse_options reads option/value pairs, checking each value as it is
 * stored, and then check_combinations tests what no single option shows alone. configured_team_key
 * and smtp_settings work on the parsed Options and read a key file and KORVANE_ variables. Every
 * refusal is thrown as std::invalid_argument.
 */
#include "options.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "fields.h"

namespace korvane::service {
namespace {

constexpr const char* usage =
    "usage: korvane-service --port N --data-dir DIR [--seed FILE] [--public-url URL] "
    "[--allow-origin ORIGIN]... [--host ADDR] [--team-key-file FILE] [--max-upload-mb N] "
    "[--smtp URL --mail-from ADDRESS] [--login-limits PER_ADDRESS,PER_CLIENT|off] "
    "[--trusted-proxy ADDR]...\n"
    "       korvane-service backup --data-dir DIR FILE";

// from_chars into an unsigned type refuses a sign, an empty text and anything after the digits.
// Overflow sets an error, so a value past std::uint64_t gets the same message as one just above
// max.
std::uint64_t number(std::string_view text, std::uint64_t max, const std::string& option) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max)
    throw std::invalid_argument(option + " needs a whole number up to " + std::to_string(max));
  return value;
}

// "5,20" gives 5 per address and 20 per client. "5," and "0,20" throw, and each count must be
// between 1 and 1,000,000.
LoginLimits login_limits(std::string_view text) {
  if (text == "off") return {.enabled = false};
  auto comma = text.find(',');
  const std::string option = "--login-limits";
  if (comma == std::string_view::npos)
    throw std::invalid_argument(option + " needs PER_ADDRESS,PER_CLIENT (e.g. 5,20) or off");
  LoginLimits limits;
  limits.per_address = static_cast<int>(number(text.substr(0, comma), 1'000'000, option));
  limits.per_client = static_cast<int>(number(text.substr(comma + 1), 1'000'000, option));
  if (limits.per_address == 0 || limits.per_client == 0)
    throw std::invalid_argument(option + " needs limits of at least 1, or off");
  return limits;
}

// smtp://host:port or smtps://host:port. Credentials in the address would show in the process
// list, so they are refused here and taken from the environment instead.
std::string smtp_url(const std::string& url) {
  std::string_view rest = url;
  if (rest.starts_with("smtp://"))
    rest.remove_prefix(7);
  else if (rest.starts_with("smtps://"))
    rest.remove_prefix(8);
  else
    throw std::invalid_argument("--smtp must be smtp://host:port or smtps://host:port");
  if (rest.find('@') != std::string_view::npos)
    throw std::invalid_argument(
        "--smtp must not hold credentials; set KORVANE_SMTP_USER and KORVANE_SMTP_PASSWORD");
  auto colon = rest.rfind(':');
  if (rest.empty() || rest.find_first_of("/?#") != std::string_view::npos ||
      colon == std::string_view::npos || colon == 0)
    throw std::invalid_argument("--smtp must be smtp://host:port or smtps://host:port");
  if (number(rest.substr(colon + 1), 65535, "the port of --smtp") == 0)
    throw std::invalid_argument("the port of --smtp must not be 0");
  return url;
}

std::string mail_from(const std::string& address) {
  // The address goes into the envelope as <address>, so it may hold no angle brackets.
  if (normal_email(address).empty() || address != trimmed(address) ||
      address.find_first_of("<>") != std::string::npos)
    throw std::invalid_argument("--mail-from needs an e-mail address");
  return address;
}

void check_combinations(const Options& options) {
  // number only yields 0 to 65535, so a negative port means --port was never given.
  if (options.port < 0) throw std::invalid_argument(std::string("--port is required; ") + usage);
  if (options.data_dir.empty())
    throw std::invalid_argument(std::string("--data-dir is required; ") + usage);
  if (!options.public_url.starts_with("http://") && !options.public_url.starts_with("https://") &&
      !options.public_url.empty())
    throw std::invalid_argument("--public-url must be an absolute http or https address");
  if (options.smtp_url.empty() != options.mail_from.empty())
    throw std::invalid_argument("--smtp and --mail-from go together");
  if (!options.team_key.empty() && options.team_key_file)
    throw std::invalid_argument("give --team-key-file or --team-key, not both");
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  // Every option takes exactly one value, so arguments are read in pairs. A repeated option
  // overwrites the earlier value, except --allow-origin and --trusted-proxy, which collect each
  // value.
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value; " + usage);
    std::string value = argv[++i];
    // --max-upload-mb is whole mebibytes up to 1 << 20, shifted left by 20 into bytes: 100 becomes
    // 104,857,600.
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
    else if (option == "--team-key-file")
      options.team_key_file = value;
    else if (option == "--max-upload-mb")
      options.max_upload_bytes = number(value, 1 << 20, option) << 20;
    else if (option == "--smtp")
      options.smtp_url = smtp_url(value);
    else if (option == "--mail-from")
      options.mail_from = mail_from(value);
    else if (option == "--login-limits")
      options.login_limits = login_limits(value);
    else if (option == "--trusted-proxy")
      options.trusted_proxies.push_back(value);
    else
      throw std::invalid_argument("unknown option " + option + "; " + usage);
  }
  check_combinations(options);
  while (options.public_url.ends_with('/')) options.public_url.pop_back();
  return options;
}

std::string configured_team_key(const Options& options) {
  // A key file wins over everything, then a non-empty KORVANE_TEAM_KEY, then --team-key, which may
  // be empty.
  if (options.team_key_file) {
    std::ifstream in(*options.team_key_file);
    std::stringstream text;
    text << in.rdbuf();
    // in fails when the file cannot be opened. A key that is empty after trimming also throws.
    if (!in) throw std::invalid_argument("cannot read " + options.team_key_file->string());
    std::string key = trimmed(text.str());
    if (key.empty()) throw std::invalid_argument(options.team_key_file->string() + " is empty");
    return key;
  }
  if (const char* key = std::getenv("KORVANE_TEAM_KEY"); key && *key) return key;
  return options.team_key;
}

SmtpSettings smtp_settings(const Options& options) {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  SmtpSettings settings{options.smtp_url, options.mail_from, variable("KORVANE_SMTP_USER"),
                        variable("KORVANE_SMTP_PASSWORD")};
  // A user without a password is accepted; only a password without a user throws.
  if (settings.user.empty() && !settings.password.empty())
    throw std::invalid_argument("KORVANE_SMTP_PASSWORD is set but KORVANE_SMTP_USER is not");
  return settings;
}

BackupOptions parse_backup_options(int argc, char** argv) {
  BackupOptions options;
  // argv[1] is the backup word itself. The first argument not beginning with "--" is the file. A
  // second one, any other option, or a final --data-dir with no value throws.
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--data-dir" && i + 1 < argc)
      options.data_dir = argv[++i];
    else if (!argument.starts_with("--") && options.file.empty())
      options.file = argument;
    else
      throw std::invalid_argument("unexpected " + argument + "; " + usage);
  }
  if (options.data_dir.empty() || options.file.empty())
    throw std::invalid_argument(std::string("backup needs --data-dir DIR and FILE; ") + usage);
  return options;
}

}  // namespace korvane::service
