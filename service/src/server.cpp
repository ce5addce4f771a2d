#include "server.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include "connection.h"
#include "login_limits.h"

namespace korvane::service {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::uint64_t most_read_ahead_bytes = std::uint64_t{128} << 20;

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// SQLite takes one writer at a time and the disk gets no faster with more of them: a worker per
// core (at least four, for handlers that wait on the disk) keeps them busy.
unsigned worker_count() { return std::max(4u, cores()); }

}  // namespace

Server::Server(ConnectionLimits limits)
    : limits_(std::move(limits)),
      admissions_(limits_),
      acceptor_(io_),
      workers_(worker_count()),
      streaming_workers_(worker_count()) {}

Server::~Server() = default;

int Server::bind(const std::string& host, int port) {
  error_code error;
  auto address = asio::ip::make_address(host, error);
  if (error) return -1;
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return -1;
  return acceptor_.local_endpoint().port();
}

void Server::run(Application application) {
  application_ = std::move(application);
  accept();
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < cores(); ++i) threads.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& thread : threads) thread.join();
}

void Server::stop() {
  asio::post(io_, [this] {
    error_code ignored;
    acceptor_.close(ignored);
    // Closed outside the lock: the last hold on a connection ends it, and it forgets itself.
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(connections_mutex_);
      for (auto& [raw, connection] : connections_)
        if (auto held = connection.lock()) open.push_back(std::move(held));
    }
    for (auto& connection : open) connection->close();
  });
}

void Server::forget(Connection* connection) {
  std::lock_guard lock(connections_mutex_);
  connections_.erase(connection);
}

bool Server::take_read_ahead(std::uint64_t bytes) {
  if (read_ahead_bytes_.fetch_add(bytes) + bytes <= most_read_ahead_bytes) return true;
  read_ahead_bytes_.fetch_sub(bytes);
  return false;
}

void Server::give_back_read_ahead(std::uint64_t bytes) { read_ahead_bytes_.fetch_sub(bytes); }

void Server::accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](error_code error, tcp::socket socket) {
    if (!acceptor_.is_open()) return;
    if (!error) return admit(std::move(socket)), accept();
    // Out of descriptors, say: the connections that end meanwhile make room.
    auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
    pause->async_wait([this, pause](error_code) {
      if (acceptor_.is_open()) accept();
    });
  });
}

// Turned away at once, without a reply: one would cost as much as the connection.
void Server::admit(tcp::socket socket) {
  error_code error;
  auto peer = socket.remote_endpoint(error).address().to_string();
  if (error) return;
  const std::string client = client_key(peer);
  const bool capped =
      std::none_of(limits_.uncapped.begin(), limits_.uncapped.end(),
                   [&](const std::string& proxy) { return client_key(proxy) == client; });
  if (!admissions_.admit_connection(client, capped)) return;
  // Replies go out as head, then body; Nagle's algorithm would hold the body back until the
  // client's delayed acknowledgement, some 40 ms later.
  socket.set_option(tcp::no_delay(true), error);
  auto connection = std::make_shared<Connection>(*this, std::move(socket), client, capped);
  {
    std::lock_guard lock(connections_mutex_);
    connections_.emplace(connection.get(), connection);
  }
  connection->start();
}

}  // namespace korvane::service
