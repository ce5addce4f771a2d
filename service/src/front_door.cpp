#include "front_door.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

namespace korvane::service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

thread_local bool ending_connection = false;

int wait_for(int fd, short events, milliseconds timeout) {
  pollfd watched{fd, events, 0};
  int ready = 0;
  do ready = ::poll(&watched, 1, static_cast<int>(std::max<milliseconds::rep>(timeout.count(), 0)));
  while (ready < 0 && errno == EINTR);
  return ready;
}

std::string numeric_host(const sockaddr_storage& address, socklen_t length, int& port) {
  char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "";
  port = std::atoi(service);
  return host;
}

std::string peer_host(int fd, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return numeric_host(address, length, port);
}

// A refusal written straight to the socket, when the request it answers was never read whole.
void send_refusal(int fd, int status, const char* reason, const char* sentence) {
  std::string body = nlohmann::json{{"error", sentence}}.dump();
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                      "\r\nConnection: close\r\nContent-Type: application/json\r\n"
                      "Content-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
  // Never waits: a client that reads nothing loses the sentence, not a thread.
  [[maybe_unused]] auto sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Closed with bytes unread, a connection is reset, and the client may lose the reply it has not
// read yet: what the client still sends is read and dropped, for a while, after the end is sent.
void close_lingering(int fd) {
  ::shutdown(fd, SHUT_WR);
  char dropped[4096];
  for (auto until = Clock::now() + milliseconds(2000);
       wait_for(fd, POLLIN, std::chrono::duration_cast<milliseconds>(until - Clock::now())) > 0 &&
       ::recv(fd, dropped, sizeof dropped, 0) > 0;) {
  }
  ::close(fd);
}

// One request's reads and writes. Each read may wait `read_timeout`, as httplib's own stream
// does; until the head is read, every read must also come before the head's deadline, however
// the bytes trickle in.
class ClientStream : public httplib::Stream {
 public:
  ClientStream(int fd, Clock::time_point head_deadline, milliseconds read_timeout,
               milliseconds write_timeout)
      : fd_(fd),
        head_deadline_(head_deadline),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout) {}

  void head_read() { reading_head_ = false; }
  // Whether the head came too slowly, in all or between two reads.
  bool head_late() const { return head_late_; }

  bool is_readable() const override { return wait_for(fd_, POLLIN, read_timeout_) > 0; }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, write_timeout_) > 0; }

  ssize_t read(char* buffer, size_t size) override {
    auto patience = read_timeout_;
    if (reading_head_)
      // Rounded up, so that a wait that ends unanswered ends past the deadline.
      patience = std::min(patience, std::chrono::ceil<milliseconds>(head_deadline_ - Clock::now()));
    if (wait_for(fd_, POLLIN, patience) <= 0) {
      head_late_ = reading_head_;
      return -1;
    }
    ssize_t n = 0;
    do n = ::recv(fd_, buffer, size, 0);
    while (n < 0 && errno == EINTR);
    return n;
  }

  // Once the head is late, httplib's own reply to the broken request is not sent: the connection
  // gets the 408 instead.
  ssize_t write(const char* data, size_t size) override {
    if (head_late_ || !is_writable()) return -1;
    ssize_t n = 0;
    do n = ::send(fd_, data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peer_host(fd_, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      ip = numeric_host(address, length, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  Clock::time_point head_deadline_;
  milliseconds read_timeout_, write_timeout_;
  bool reading_head_ = true;
  bool head_late_ = false;
};

// httplib hands every accepted connection to its task queue; this one passes it straight on to
// FrontDoor, and at the end waits for the connections still open.
class HandOver : public httplib::TaskQueue {
 public:
  explicit HandOver(std::function<void()> wait_for_connections)
      : wait_for_connections_(std::move(wait_for_connections)) {}
  void enqueue(std::function<void()> job) override { job(); }
  void shutdown() override { wait_for_connections_(); }

 private:
  std::function<void()> wait_for_connections_;
};

milliseconds duration_of(time_t seconds, time_t microseconds) {
  return milliseconds(seconds * 1000 + microseconds / 1000);
}

}  // namespace

void end_connection_after_reply() { ending_connection = true; }

FrontDoor::FrontDoor(ConnectionLimits limits) : limits_(std::move(limits)) {
  new_task_queue = [this] { return new HandOver([this] { wait_for_connections(); }); };
}

int FrontDoor::bind(const std::string& host, int port) {
  int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  // httplib listens with a backlog of 5: a browser opening six connections at once, or a few
  // clients together, would wait for their connections to be retried.
  if (bound >= 0 && ::listen(svr_sock_, SOMAXCONN) != 0) return -1;
  return bound;
}

bool FrontDoor::process_and_close_socket(socket_t sock) {
  int port = 0;
  std::string client = peer_host(sock, port);
  // Turned away at once, without a reply: one would take a thread to deliver.
  if (!admit(client)) {
    ::close(sock);
    return false;
  }
  try {
    std::thread([this, sock, client] { serve(sock, client); }).detach();
  } catch (const std::system_error&) {
    ::close(sock);
    release(client);
    return false;
  }
  return true;
}

void FrontDoor::serve(socket_t sock, const std::string& client) {
  const auto read_timeout = duration_of(read_timeout_sec_, read_timeout_usec_);
  const auto write_timeout = duration_of(write_timeout_sec_, write_timeout_usec_);
  const auto idle_timeout = milliseconds(keep_alive_timeout_sec_ * 1000);
  // Waits for the next request in short slices, so that a stop of the server is seen at once.
  auto next_request_comes = [&] {
    for (auto idle_until = Clock::now() + idle_timeout; svr_sock_ != INVALID_SOCKET;) {
      if (wait_for(sock, POLLIN, milliseconds(100)) != 0) return true;
      if (Clock::now() >= idle_until) return false;
    }
    return false;
  };
  for (auto left = keep_alive_max_count_; left > 0 && next_request_comes(); --left) {
    ClientStream stream(sock, Clock::now() + limits_.head_deadline, read_timeout, write_timeout);
    ending_connection = false;
    bool closed_by_client = false;
    bool answered =
        process_request(stream, left == 1, closed_by_client, [&](httplib::Request& request) {
          stream.head_read();
          if (head_handler_) head_handler_(request);
        });
    if (stream.head_late())
      send_refusal(sock, 408, "Request Timeout", "The request took too long to arrive.");
    if (!answered || closed_by_client || ending_connection || stream.head_late()) break;
  }
  close_lingering(sock);
  release(client);
}

bool FrontDoor::admit(const std::string& client) {
  std::lock_guard lock(mutex_);
  bool capped =
      std::find(limits_.uncapped.begin(), limits_.uncapped.end(), client) == limits_.uncapped.end();
  auto found = open_per_client_.find(client);
  int of_client = found == open_per_client_.end() ? 0 : found->second;
  if (open_ >= limits_.total || (capped && of_client >= limits_.per_client)) return false;
  ++open_;
  ++open_per_client_[client];
  return true;
}

void FrontDoor::release(const std::string& client) {
  std::lock_guard lock(mutex_);
  if (--open_per_client_[client] == 0) open_per_client_.erase(client);
  if (--open_ == 0) all_closed_.notify_all();
}

void FrontDoor::wait_for_connections() {
  std::unique_lock lock(mutex_);
  all_closed_.wait(lock, [this] { return open_ == 0; });
}

}  // namespace korvane::service
