#pragma once
// One client connection: its requests read and answered in turn, every wait bounded.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http_message.h"
#include "reply_framing.h"

namespace korvane::service {

class Server;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  // `client`: whom the connection counts for, with the server's admissions.
  Connection(Server& server, Socket socket, std::string client, bool capped);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  // From any thread.
  void close();

  struct Piece {
    std::size_t size = 0;
    bool done = false;    // the body is read to its end
    bool failed = false;  // it never will be: cut off, too slow or malformed
  };
  // From a worker: the next piece of the request body, into `buffer`; waits for it.
  Piece read_piece(char* buffer, std::size_t size);

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  void arm(std::chrono::steady_clock::duration after, std::function<void()> on_expiry);
  void disarm();

  void wait_for_request();
  void read_head();
  void on_head(boost::system::error_code error);
  std::optional<std::string> head_problem() const;
  bool take_head();
  void refuse_unclear_length();
  void take_request();
  void pre_read();
  void dispatch();

  void fill(char* buffer, std::size_t size, std::size_t had, std::function<void(Piece)> done);
  void read_body(char* buffer, std::size_t size, std::function<void(Piece)> done);
  void on_window_end();
  void finish(std::shared_ptr<Response> response);
  void drain(std::function<void()> then);
  void refuse(int status, const std::string& sentence);
  void answer(std::shared_ptr<Response> response, bool closing);
  void write_pieces(std::shared_ptr<FramedReply> reply, std::size_t index, std::uint64_t sent,
                    std::shared_ptr<Response> response, bool closing);
  void after_reply(bool closing);
  void linger();
  void close_now();
  void end_request();

  Server& server_;
  Socket socket_;
  boost::asio::steady_timer timer_;
  unsigned deadline_generation_ = 0;
  const std::string client_;
  const bool capped_;

  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::shared_ptr<Request> request_;
  std::string forwarded_;               // the client a trusted proxy forwarded this request for
  std::string pre_read_;                // the body, or its first part, read before the handler runs
  std::uint64_t read_ahead_taken_ = 0;  // of the server's shared room, for pre_read_
  bool head_late_ = false;

  // The body must keep up a pace: so much in each stretch of time spent waiting for it.
  std::chrono::steady_clock::duration waited_{};
  std::chrono::steady_clock::time_point wait_began_;
  std::uint64_t window_bytes_ = 0;
  bool body_slow_ = false;
  bool body_broken_ = false;
  std::uint64_t dropped_ = 0;  // of a body left unread
  std::optional<std::chrono::steady_clock::time_point> drop_until_;
};

}  // namespace korvane::service
