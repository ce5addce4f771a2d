#pragma once
// The service's HTTP/1.1 server. Connections wait on a few network threads, as many as the cores,
// costing some KiB each and no thread; a request's handler runs on a worker once its head (and a
// small body) is in, so a handler that waits for SQLite or the disk holds up no connection.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "connection_limits.h"
#include "http_message.h"
#include "worker_pool.h"

namespace korvane::service {

class Connection;

// What the server serves.
struct Application {
  // On a network thread, once a request's head is in, without blocking: true, with `refusal`
  // filled, to answer the request from its head alone and read none of its body.
  std::function<bool(const Request& request, Response& refusal)> refuses;
  // The largest body the request's route takes.
  std::function<std::uint64_t(const Request& request)> body_limit;
  // On a worker: the reply.
  std::function<void(Request& request, BodyReader& body, Response& response)> respond;
};

class Server {
 public:
  explicit Server(ConnectionLimits limits);
  ~Server();

  // Binds to `port` on `host`, or to a free port if it is 0, and listens; the port, or -1.
  int bind(const std::string& host, int port);
  // Serves `application` until stop().
  void run(Application application);
  // From any thread: stops accepting, ends every connection and lets run() return.
  void stop();

  // For the connections.
  const ConnectionLimits& limits() const { return limits_; }
  const Application& application() const { return application_; }
  Admissions& admissions() { return admissions_; }
  // Handlers whose body is all in, and those that still stream theirs: a slow upload waits on a
  // worker of its own kind, never on one that a plain request needs.
  WorkerPool& workers() { return workers_; }
  WorkerPool& streaming_workers() { return streaming_workers_; }
  void forget(Connection* connection);
  // Room for bodies read ahead of their handlers, shared by every connection, so that many
  // clients sending slowly cannot make the service hold more than a bounded amount of them.
  bool take_read_ahead(std::uint64_t bytes);
  void give_back_read_ahead(std::uint64_t bytes);

 private:
  void accept();
  void admit(boost::asio::ip::tcp::socket socket);

  ConnectionLimits limits_;
  Application application_;
  Admissions admissions_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex connections_mutex_;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
  std::atomic<std::uint64_t> read_ahead_bytes_ = 0;
  WorkerPool workers_;
  WorkerPool streaming_workers_;
};

}  // namespace korvane::service
