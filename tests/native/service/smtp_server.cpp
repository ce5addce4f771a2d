/*
 * Starts the journalling SMTP script under the system Python as a child process, learns its port
 * from the `port N` line it logs, and ends it with SIGTERM when the object goes. Its log and
 * journal sit in the object's own temporary folder, so they go when it does. `messages()` reads
 * that journal back, one JSON object per line. ScopedVariable sets an environment variable on
 * construction and unsets it on destruction, so only children spawned in between inherit it.
 */
#include "smtp_server.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "processes.h"

namespace korvane::testing {
namespace {

// Rereads the whole log on each pass and returns the number from the first line that is exactly
// `port N`; 200 passes 50 ms apart give the 10 s limit. A child that has already ended is reported
// at once instead of after the full wait.
int wait_for_port(const std::filesystem::path& out, pid_t pid) {
  static const std::regex listening("^port ([0-9]+)$");
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(out);
    std::string line;
    std::smatch match;
    while (std::getline(in, line))
      if (std::regex_match(line, match, listening)) return std::stoi(match[1]);
    if (waitpid(pid, nullptr, WNOHANG) == pid)
      throw std::runtime_error(
          "the SMTP server ended before it listened (is python3-aiosmtpd "
          "installed?)");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the SMTP server did not start within 10 s");
}

}  // namespace

// `dir_` is built before this body runs, so both paths inside it exist before the child is
// spawned; `--refuse` and `--slow` pass the mode on, and accept adds nothing.
SmtpServer::SmtpServer(Mode mode) {
  auto log = dir_.path() / "server.log";
  std::vector<std::string> argv = {KORVANE_SYSTEM_PYTHON, KORVANE_SMTP_SERVER_SCRIPT, "--journal",
                                   (dir_.path() / "journal.jsonl").string()};
  if (mode == Mode::refuse) argv.push_back("--refuse");
  if (mode == Mode::slow) argv.push_back("--slow");
  pid_ = spawn(argv, log);
  url_ = "smtp://127.0.0.1:" + std::to_string(wait_for_port(log, pid_));
}

// waitpid reaps the child after the signal, so no zombie outlives the object and the journal is no
// longer being written when `dir_` is removed.
SmtpServer::~SmtpServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

// An empty or missing journal gives an empty vector; each line must be one whole JSON object,
// since json::parse throws on anything else.
std::vector<json> SmtpServer::messages() const {
  std::ifstream in(dir_.path() / "journal.jsonl");
  std::vector<json> messages;
  for (std::string line; std::getline(in, line);) messages.push_back(json::parse(line));
  return messages;
}

// The last argument 1 replaces any value the variable already has.
ScopedVariable::ScopedVariable(const char* name, const std::string& value) : name_(name) {
  setenv(name, value.c_str(), 1);
}

// Unsets the variable rather than putting back a value it held before.
ScopedVariable::~ScopedVariable() { unsetenv(name_); }

}  // namespace korvane::testing
