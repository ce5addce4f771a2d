/*
 * Speaks the DevTools protocol over two pipes: each command is a JSON object with a rising id,
 * ended by a NUL byte and written to the browser, and whatever the browser writes back is read
 * without blocking and split at NUL bytes. A call sends its command, marks its id as awaited and
 * keeps reading until its answer is stored or the time runs out. Events read meanwhile reach the
 * handler at once, and the handler may make calls of its own. Once a write fails, a poll fails or
 * the pipe ends, the client counts as disconnected, and every later send fails.
 */
#include "chromium/devtools_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::chromium {
namespace {

Error gone() { return Error{"Chromium has gone"}; }

// A browser that has gone must not end the app through SIGPIPE when the next command is sent.
void ignore_broken_pipes() {
  struct sigaction current {};
  // Only a default SIGPIPE action is changed, so a handler the app set itself stays; a write to a
  // closed pipe then fails with EPIPE instead.
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    signal(SIGPIPE, SIG_IGN);
}

bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A full pipe gets up to ten seconds to drain; a timeout or a poll error counts as the browser
    // gone.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{descriptor, POLLOUT, 0};
      if (poll(&writable, 1, 10000) <= 0) return false;
      continue;
    }
    // Nothing written, or any other error such as EPIPE, ends the write as failed.
    if (written <= 0) return false;
    bytes.remove_prefix(std::size_t(written));
  }
  return true;
}

}  // namespace

DevtoolsClient::DevtoolsClient(int from_browser, int to_browser)
    : from_browser_(from_browser), to_browser_(to_browser) {
  ignore_broken_pipes();
  // Non-blocking, so read_within can drain everything that has arrived, stopping at EAGAIN.
  fcntl(from_browser_, F_SETFL, fcntl(from_browser_, F_GETFL) | O_NONBLOCK);
}

DevtoolsClient::~DevtoolsClient() {
  close(from_browser_);
  close(to_browser_);
}

Result<std::int64_t> DevtoolsClient::send(std::string_view method, nlohmann::json params,
                                          std::string_view session) {
  if (!connected_) return gone();
  const std::int64_t id = next_id_++;
  nlohmann::json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  // Invalid UTF-8 in the params is replaced instead of making dump throw.
  std::string bytes = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  bytes.push_back('\0');
  if (!write_all(to_browser_, bytes)) {
    connected_ = false;
    return gone();
  }
  return id;
}

Status DevtoolsClient::post(std::string_view method, nlohmann::json params,
                            std::string_view session) {
  auto id = send(method, std::move(params), session);
  if (!id) return id.error();
  return success();
}

Result<nlohmann::json> DevtoolsClient::call(std::string_view method, nlohmann::json params,
                                            std::string_view session,
                                            std::chrono::milliseconds limit) {
  auto id = send(method, std::move(params), session);
  if (!id) return id.error();
  // Marked before any reading, because handle keeps answers only for awaited ids.
  awaited_[id.value()] = true;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  auto answer = answers_.end();
  // A read may bring only events, or answers to a handler's nested calls, so the loop goes on
  // until this id's answer is stored.
  while ((answer = answers_.find(id.value())) == answers_.end()) {
    // Rounded up: poll counts whole milliseconds, and a wait cut short would give up early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_within(left)) break;
  }
  // Dropped whether or not the answer came, so an answer arriving later is thrown away by handle.
  awaited_.erase(id.value());
  if (answer == answers_.end()) {
    if (!connected_) return gone();
    return Error{"Chromium did not answer " + std::string(method) + " in time"};
  }
  nlohmann::json reply = std::move(answer->second);
  answers_.erase(answer);
  if (auto error = reply.find("error"); error != reply.end()) {
    const auto text = error->find("message");
    return Error{text != error->end() && text->is_string()
                     ? text->get<std::string>()
                     : "Chromium refused " + std::string(method)};
  }
  auto result = reply.find("result");
  // A reply without a result field gives an empty object.
  return result == reply.end() ? nlohmann::json::object() : std::move(*result);
}

bool DevtoolsClient::read_available() { return read_within(std::chrono::milliseconds(0)); }

bool DevtoolsClient::read_within(std::chrono::milliseconds limit) {
  if (!connected_) return false;
  pollfd watched{from_browser_, POLLIN, 0};
  const int ready = poll(&watched, 1, int(limit.count()));
  // EINTR is treated as a read that found nothing, and the connection stays as it was.
  if (ready < 0 && errno != EINTR) connected_ = false;
  if (ready <= 0) return connected_;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(from_browser_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // A read of zero bytes means the browser closed its end.
    if (got <= 0) {
      connected_ = false;
      break;
    }
    unread_.append(buffer, std::size_t(got));
  }
  // Handled one by one from a copy: a handler's own call may read more into unread_.
  std::size_t end;
  // A partial message with no NUL yet stays in unread_ until the rest of it arrives.
  while ((end = unread_.find('\0')) != std::string::npos) {
    std::string message = unread_.substr(0, end);
    unread_.erase(0, end + 1);
    handle(message);
  }
  return connected_;
}

void DevtoolsClient::handle(std::string_view message) {
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_object()) return;
  // Any message with an integer id is an answer; anything else with a string method is an event.
  if (auto id = parsed.find("id"); id != parsed.end() && id->is_number_integer()) {
    // Answers to posted commands are not kept: nobody will ever take them.
    if (awaited_.contains(id->get<std::int64_t>())) answers_[id->get<std::int64_t>()] = parsed;
    return;
  }
  auto method = parsed.find("method");
  // Events are dropped while no handler is set.
  if (method == parsed.end() || !method->is_string() || !handler_) return;
  auto session = parsed.find("sessionId");
  DevtoolsEvent event{method->get<std::string>(), parsed.value("params", nlohmann::json::object()),
                      session != parsed.end() && session->is_string() ? session->get<std::string>()
                                                                      : std::string()};
  handler_(event);
}

}  // namespace korvane::chromium
