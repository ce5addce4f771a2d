/*
 * Starts korvane-service as a child on a port the system picks, then reads its log until the
 * listening line gives the origin. call and upload go through httplib, while post_from, exchange
 * and RawConnection write raw HTTP over a socket. Log-in codes are read from the outbox file in
 * the data folder, and execute_sql writes to the database directly. After stop or kill_hard, a new
 * RunningService can start on the same data.
 */
#include "running_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace korvane::testing {

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(KORVANE_SERVICE_FIXTURES) / name;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "korvane-service-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why it writes into the pattern's own buffer,
  // and it creates the folder with owner-only access.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// The log sits beside the data folder, so a test can kill and restart on the same data.
std::filesystem::path log_of(const std::filesystem::path& data_dir) {
  return data_dir.string() + ".log";
}

std::string wait_for_origin(const std::filesystem::path& log, pid_t pid) {
  // A service on "::" takes IPv4 connections too; the tests reach it on 127.0.0.1.
  static const std::regex listening("listening on http://(?:127\\.0\\.0\\.1|::):([0-9]+)");
  // 200 tries of 50 ms make the 10 s limit. The whole log is read again on each try, and a child
  // that has already ended is reaped and reported.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(log);
    std::string line;
    std::smatch match;
    while (std::getline(in, line))
      if (std::regex_search(line, match, listening)) return "http://127.0.0.1:" + match[1].str();
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      throw std::runtime_error("korvane-service ended before it listened");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("korvane-service did not start within 10 s");
}

}  // namespace

RunningService::RunningService(const std::filesystem::path& data_dir,
                               std::vector<std::string> arguments,
                               std::vector<std::string> launcher)
    : data_dir_(data_dir) {
  // A reply that ends the connection while a test still sends must fail that send, not end the
  // test.
  signal(SIGPIPE, SIG_IGN);
  // Launcher words go first, so a wrapper such as unshare runs and then execs the service with the
  // rest. --port 0 is why the origin must be read from the log.
  std::vector<std::string> argv_text = std::move(launcher);
  argv_text.insert(argv_text.end(),
                   {KORVANE_SERVICE_BINARY, "--port", "0", "--data-dir", data_dir.string()});
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto log = log_of(data_dir);
  // Removed first so that a restart on the same data cannot match the earlier run's listening line
  // and port.
  std::filesystem::remove(log);
  pid_ = fork();
  if (pid_ == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // execvp searches PATH, so a launcher given as a bare word is found; 127 marks a failed exec.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  origin_ = wait_for_origin(log, pid_);
}

RunningService::~RunningService() {
  if (pid_ > 0) stop();
}

// Waits until the child is reaped. The status is -1 when a signal ended it, and pid_ is reset so
// the destructor does nothing more.
int RunningService::stop() {
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RunningService::kill_hard() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

httplib::Client RunningService::client() const {
  httplib::Client client(origin_);
  client.set_read_timeout(20);
  // As browsers do; without it each request waits out a delayed acknowledgement.
  client.set_tcp_nodelay(true);
  return client;
}

namespace {

Answer answer_of(const httplib::Result& result) {
  if (!result) throw std::runtime_error("no reply from korvane-service");
  // Bad JSON does not throw here, and comments are allowed; a body that does not parse becomes a
  // discarded value, which callers turn into null.
  return {result->status, json::parse(result->body, nullptr, false, true), result->headers};
}

}  // namespace

Answer RunningService::call(const std::string& method, const std::string& path,
                            const std::string& token, const json& body) const {
  auto client = this->client();
  httplib::Headers headers = {{"Authorization", "Bearer " + token}};
  std::string text = body.is_null() ? "" : body.dump();
  Answer answer;
  if (method == "GET")
    answer = answer_of(client.Get(path.c_str(), headers));
  else if (method == "POST")
    answer = answer_of(client.Post(path.c_str(), headers, text, "application/json"));
  else if (method == "PATCH")
    answer = answer_of(client.Patch(path.c_str(), headers, text, "application/json"));
  else
    throw std::invalid_argument("unknown method " + method);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

Answer RunningService::upload(const std::string& path, const std::string& token,
                              const std::string& bytes, const std::string& filename,
                              const std::string& content_type) const {
  auto client = this->client();
  httplib::MultipartFormDataItems items = {{"file", bytes, filename, content_type}};
  auto answer = answer_of(client.Post(path.c_str(), {{"Authorization", "Bearer " + token}}, items));
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

Answer RunningService::post_from(const char* from, const std::string& path, const json& body,
                                 const std::string& headers) const {
  std::string text = body.dump();
  // Bound to `from` so the service sees that client address. Connection: close makes receive read
  // until the service hangs up, and each header in `headers` must end in CRLF.
  RawConnection connection(*this, from);
  connection.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                  headers + "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(text.size()) + "\r\n\r\n" + text);
  std::string reply = connection.receive();
  Answer answer;
  if (reply.size() < 12) throw std::runtime_error("no reply from korvane-service");
  // In "HTTP/1.1 200 OK" the status sits in bytes 9 to 11.
  answer.status = std::stoi(reply.substr(9, 3));
  auto head_end = reply.find("\r\n\r\n");
  answer.body = json::parse(
      reply.substr(head_end == std::string::npos ? reply.size() : head_end + 4), nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

std::string RunningService::exchange(const std::string& request, const std::string& until) const {
  RawConnection connection(*this);
  connection.send(request);
  return connection.receive(until);
}

RawConnection::RawConnection(const RunningService& service, const char* from) {
  const auto& origin = service.origin();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is whatever follows the last colon in the origin; the host is always 127.0.0.1.
  address.sin_port =
      htons(static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from, &source.sin_addr);
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot connect to korvane-service");
  }
  timeval patience{20, 0};
  // Caps each recv at 20 s, so a receive with no reply returns what it has instead of blocking.
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
}

RawConnection::~RawConnection() { close(fd_); }

void RawConnection::send(const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // Loops over partial sends and stops quietly on an error. MSG_NOSIGNAL keeps a closed peer
    // from raising SIGPIPE, so a test still sees the reply the service already wrote.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string RawConnection::receive(const std::string& until) {
  std::string reply;
  char buffer[4096];
  // Stops once `until` appears, or at end of stream, on an error or at the 20 s timeout; an empty
  // `until` reads until the service closes. The reply may hold bytes past `until`.
  for (ssize_t n; (until.empty() || reply.find(until) == std::string::npos) &&
                  (n = recv(fd_, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(n));
  return reply;
}

bool RawConnection::answered() const {
  pollfd watched{fd_, POLLIN, 0};
  // A zero timeout makes this a check, not a wait: it is true once data or the end of the
  // connection is pending.
  return poll(&watched, 1, 0) > 0;
}

std::string RunningService::last_code(const std::string& email) const {
  std::ifstream in(data_dir_ / "outbox.jsonl");
  std::string line, code;
  while (std::getline(in, line)) {
    // Later lines win, so the newest code for `email` is returned, or an empty string if there is
    // none; a line that is not JSON throws.
    auto message = json::parse(line);
    if (message["to"] == email) code = message["code"];
  }
  return code;
}

std::size_t RunningService::outbox_lines() const {
  std::ifstream in(data_dir_ / "outbox.jsonl");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

std::string RunningService::code_after(const std::string& email, std::size_t lines) const {
  // Waits up to 10 s for the outbox to grow past the count taken before the log-in began. If it
  // never grows, the older code is returned.
  for (int i = 0; i < 200 && outbox_lines() <= lines; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return last_code(email);
}

std::string RunningService::log_in(const std::string& email) const {
  auto lines = outbox_lines();
  auto started = call("POST", "/v1/auth/login/start", "", {{"email", email}});
  if (started.status != 200)
    throw std::runtime_error("log-in start failed: " + started.body.dump());
  auto verified = call("POST", "/v1/auth/login/verify", "",
                       {{"email", email}, {"code", code_after(email, lines)}});
  if (verified.status != 200) throw std::runtime_error("log-in failed: " + verified.body.dump());
  return verified.body["token"];
}

void RunningService::execute_sql(const std::string& sql) const {
  sqlite3* db = nullptr;
  int rc = sqlite3_open((data_dir_ / "service.db").c_str(), &db);
  if (rc == SQLITE_OK) {
    // The service holds the same database, so a 5 s busy timeout waits out its locks instead of
    // failing at once.
    sqlite3_busy_timeout(db, 5000);
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // Read before close frees the handle; sqlite3_open returns a handle to close even when opening
  // fails.
  std::string message = sqlite3_errmsg(db);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql failed: " + message);
}

std::vector<std::string> seeded(const std::string& fixture_name) {
  return {"--seed", fixture(fixture_name).string(), "--team-key", "team-secret"};
}

std::string png_bytes(char variant) {
  // Explicit lengths keep the zero bytes inside the literals; the variant byte at the end lets
  // tests tell two images apart.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string("\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 21);
  png += variant;
  return png;
}

std::string quicktime_bytes() {
  // Makes 28 bytes: a 20-byte ftyp box and an 8-byte mdat header with no content, with lengths
  // given because of the zero bytes.
  std::string movie(
      "\0\0\0\x14"
      "ftypqt  \0\0\0\0qt  ",
      20);
  movie += std::string(
      "\0\0\0\x08"
      "mdat",
      8);
  return movie;
}

}  // namespace korvane::testing
