#pragma once
// How the service holds its clients' connections. httplib gives each connection one worker of a
// fixed pool for as long as it lasts, so a few clients that send slowly, or just keep connections
// open, leave everyone else waiting. Here each connection has a thread of its own, a client
// address holds only so many connections, and a request's head must arrive within a deadline.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::service {

struct ConnectionLimits {
  int per_client = 32;                              // open connections from one client address
  int total = 512;                                  // open connections altogether
  std::chrono::milliseconds head_deadline{10'000};  // from its first byte to its blank line
  // Reverse proxies bring every client through their own address; they are not capped.
  std::vector<std::string> uncapped;
};

class FrontDoor : public httplib::Server {
 public:
  // Called with each request once its head is read, before anything reads its body or answers.
  using HeadHandler = std::function<void(httplib::Request&)>;

  explicit FrontDoor(ConnectionLimits limits);

  void set_head_handler(HeadHandler handler) { head_handler_ = std::move(handler); }

  // Binds to `port` on `host`, or to a free port if it is 0, and listens; the port, or -1.
  int bind(const std::string& host, int port);

 private:
  // Runs on the accepting thread: admits the connection and gives it a thread, or turns it away.
  bool process_and_close_socket(socket_t sock) override;
  void serve(socket_t sock, const std::string& client);
  bool admit(const std::string& client);
  void release(const std::string& client);
  void wait_for_connections();

  ConnectionLimits limits_;
  HeadHandler head_handler_;
  std::mutex mutex_;
  std::condition_variable all_closed_;
  std::map<std::string, int> open_per_client_;
  int open_ = 0;
};

// Ends the connection once the reply being written is out. Call it from a handler of the request;
// httplib itself keeps a connection open whatever its reply says.
void end_connection_after_reply();

}  // namespace korvane::service
