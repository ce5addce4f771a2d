#pragma once
// The real korvane-service, started on a free loopback port with a fresh data folder, and the
// few calls every service test makes.
#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvane::testing {

using nlohmann::json;

std::filesystem::path fixture(const std::string& name);

// A fresh folder under the system temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Answer {
  int status = 0;
  json body;  // null when the reply is not JSON
  httplib::Headers headers;
};

class RunningService {
 public:
  // Starts the service on `data_dir` with the given arguments after --port 0 --data-dir, through
  // `launcher` (a command and its arguments, before the service's own) if given.
  RunningService(const std::filesystem::path& data_dir, std::vector<std::string> arguments,
                 std::vector<std::string> launcher = {});
  // Stops it with SIGTERM if it still runs.
  ~RunningService();
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  // Stops it with SIGTERM and returns its exit status (-1 if it did not exit normally).
  int stop();
  // Kills it with SIGKILL, as a crash would, and waits for it.
  void kill_hard();

  const std::string& origin() const { return origin_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  httplib::Client client() const;

  Answer call(const std::string& method, const std::string& path, const std::string& token,
              const json& body = nullptr) const;
  // A multipart upload with one part "file", as the page sends it.
  Answer upload(const std::string& path, const std::string& token, const std::string& bytes,
                const std::string& filename, const std::string& content_type) const;
  // A JSON POST over a connection of its own from the loopback address `from`, with `headers`
  // (lines "Name: value\r\n") beside its own.
  Answer post_from(const char* from, const std::string& path, const json& body,
                   const std::string& headers = "") const;
  // Sends `request` exactly as given on a connection of its own and returns what the service
  // answers until it closes the connection, or until the answer holds `until` if given.
  std::string exchange(const std::string& request, const std::string& until = "") const;

  // The last code the outbox holds for `email`; empty if none.
  std::string last_code(const std::string& email) const;
  std::size_t outbox_lines() const;
  // Mails leave after the start's reply: waits up to 10 s for the outbox to hold more than
  // `lines` lines, and returns the last code for `email` then.
  std::string code_after(const std::string& email, std::size_t lines) const;
  // Logs `email` in and returns the bearer token.
  std::string log_in(const std::string& email) const;
  // Runs SQL on the service's database beside it, to age codes and tokens.
  void execute_sql(const std::string& sql) const;

 private:
  std::filesystem::path data_dir_;
  pid_t pid_ = -1;
  std::string origin_;
};

// A connection of its own to a running service, for requests exactly as given.
class RawConnection {
 public:
  // `from`: the loopback address to connect from, so that a test can be two clients.
  explicit RawConnection(const RunningService& service, const char* from = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends as much of `bytes` as the service takes before it closes the connection.
  void send(const std::string& bytes);
  // What arrives until the service closes the connection, or until it holds `until` if given.
  std::string receive(const std::string& until = "");
  // Whether the service has sent something, or closed the connection, by now.
  bool answered() const;

 private:
  int fd_ = -1;
};

// A service seeded with the two-project fixture, for the common case.
std::vector<std::string> seeded(const std::string& fixture_name = "two_projects.json");

// The smallest valid PNG, and a QuickTime header.
std::string png_bytes(char variant = 0);
std::string quicktime_bytes();

}  // namespace korvane::testing
