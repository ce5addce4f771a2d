#include "connection.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <future>
#include <utility>

#include "fields.h"
#include "http.h"
#include "login_limits.h"
#include "server.h"

namespace korvane::service {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using boost::system::error_code;

constexpr std::size_t most_head_bytes = 64 * 1024;
constexpr std::size_t most_line_bytes = 8 * 1024;
// Holds a whole head, or a chunk-size line of any length the parser takes.
constexpr std::size_t most_buffered_bytes = most_head_bytes + most_line_bytes;
constexpr auto idle_timeout = 5s;
// A body must bring this much in each stretch of this long, or the rest of it if that is less:
// 16 KiB/s, so a body of N bytes takes at most 10 s + N / 16 KiB/s.
constexpr auto body_window = 10s;
constexpr std::uint64_t body_window_bytes = 160 * 1024;
// Of a body no route takes, what is read (to answer on a connection still in step) before it is
// closed instead.
constexpr std::uint64_t most_dropped_bytes = 1 << 20;
constexpr auto drop_timeout = 5s;
constexpr auto linger_timeout = 2s;
// What a closing connection reads and drops after its reply, so that a client still sending a
// body a little over the bound hears the reply rather than a reset.
constexpr std::uint64_t most_lingered_bytes = 4 << 20;
constexpr auto write_timeout = 30s;
// A body up to this size is read before its handler runs, so it holds no worker while it comes.
constexpr std::uint64_t most_pre_read_bytes = 2 << 20;
// Of a longer (streamed) body, what is read first.
constexpr std::uint64_t streamed_pre_read_bytes = 64 * 1024;
constexpr std::size_t piece_bytes = 64 * 1024;
// What a worker takes of a streamed body at a time.
constexpr std::size_t handed_piece_bytes = 256 * 1024;

bool expects_continue(const Request& request) {
  std::string expect = request.get_header_value("Expect");
  return expect.size() == 12 && ::strncasecmp(expect.c_str(), "100-continue", 12) == 0;
}

bool says_close(const Response& response) {
  std::string value = response.get_header_value("Connection");
  return value.size() == 5 && ::strncasecmp(value.c_str(), "close", 5) == 0;
}

// The value of the first Content-Length in what is left of a head the parser refused (it has
// taken the lines before the one it refused), or "".
std::string raw_content_length(std::string_view rest) {
  std::string lower = "\n" + std::string(rest.substr(0, rest.find("\r\n\r\n")));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  constexpr std::string_view name = "\ncontent-length:";
  auto at = lower.find(name);
  if (at == std::string::npos) return "";
  auto start = at + name.size();
  return trimmed(lower.substr(start, lower.find('\r', start) - start));
}

bool client_left(const error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::eof ||
         error == asio::error::connection_reset || error == asio::error::operation_aborted;
}

}  // namespace

Connection::Connection(Server& server, Socket socket, std::string client, bool capped)
    : server_(server),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      client_(std::move(client)),
      capped_(capped),
      buffer_(most_buffered_bytes) {}

Connection::~Connection() {
  server_.give_back_read_ahead(read_ahead_taken_);
  end_request();
  server_.admissions().release_connection(client_);
  server_.forget(this);
}

void Connection::start() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
}

void Connection::close() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    error_code ignored;
    self->socket_.close(ignored);
  });
}

// One deadline at a time; a handler of an earlier one that is already on its way does nothing.
void Connection::arm(std::chrono::steady_clock::duration after, std::function<void()> on_expiry) {
  timer_.expires_after(after);
  timer_.async_wait([self = shared_from_this(), generation = ++deadline_generation_,
                     on_expiry = std::move(on_expiry)](error_code error) {
    if (!error && generation == self->deadline_generation_) on_expiry();
  });
}

void Connection::disarm() {
  ++deadline_generation_;
  timer_.cancel();
}

void Connection::wait_for_request() {
  if (buffer_.size() > 0) return read_head();
  // An idle connection holds no buffer.
  buffer_.shrink_to_fit();
  arm(idle_timeout, [this] { close_now(); });
  socket_.async_wait(Socket::wait_read, [self = shared_from_this()](error_code error) {
    self->disarm();
    if (error || !self->socket_.is_open()) return self->close_now();
    self->read_head();
  });
}

// The head's deadline runs from its first byte, however the rest trickles in.
void Connection::read_head() {
  parser_.emplace();
  request_.reset();
  parser_->header_limit(most_head_bytes);
  parser_->body_limit(boost::none);  // each route has its own, and streams what it takes
  head_late_ = false;
  body_slow_ = false;
  body_broken_ = false;
  waited_ = {};
  window_bytes_ = 0;
  dropped_ = 0;
  pre_read_.clear();
  arm(server_.limits().head_deadline, [this] {
    head_late_ = true;
    error_code ignored;
    socket_.cancel(ignored);
  });
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](error_code error, std::size_t) { self->on_head(error); });
}

void Connection::on_head(error_code error) {
  disarm();
  if (head_late_) return refuse(408, "The request took too long to arrive.");
  if (error == http::error::header_limit || error == http::error::buffer_overflow)
    return refuse(431, "The request's head is too large.");
  if (client_left(error) || !socket_.is_open()) return close_now();
  if (error == http::error::bad_content_length) return refuse_unclear_length();
  if (error) return refuse(400, "The request is malformed.");
  if (auto problem = head_problem()) return refuse(431, *problem);
  take_request();
}

std::optional<std::string> Connection::head_problem() const {
  const auto& head = parser_->get();
  if (head.target().size() > most_line_bytes) return "The request's address is too long.";
  for (const auto& field : head)
    if (field.name_string().size() + field.value().size() > most_line_bytes)
      return "A header of the request is too long.";
  return std::nullopt;
}

// What the parser has of the head: all of it, or what came before the field it refused.
bool Connection::take_head() {
  const auto& head = parser_->get();
  request_ = std::make_shared<Request>();
  Request& request = *request_;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head)
    request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  error_code ignored;
  request.remote_addr = socket_.remote_endpoint(ignored).address().to_string();
  auto split = split_target(request.target);
  if (!split) return false;
  request.path = std::move(split->first);
  request.params = std::move(split->second);
  request.ranges = parse_ranges(request.get_header_value("Range"));
  return true;
}

// The parser refuses a Content-Length that is not one number of 64 bits before the head is
// whole. One too large for 64 bits counts as the largest, which its route refuses in its own
// words; anything else is unclear.
void Connection::refuse_unclear_length() {
  auto length = raw_content_length(
      std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size()));
  auto refusal = std::make_shared<Response>();
  if (!take_head() || length.empty() || length.find_first_not_of("0123456789") != std::string::npos)
    return refuse(400, "The length of the request is not clear.");
  request_->headers.emplace("Content-Length", length);
  if (!server_.application().refuses(*request_, *refusal))
    return refuse(400, "The length of the request is not clear.");
  refusal->set_header("Connection", "close");
  finish(refusal);
}

void Connection::take_request() {
  if (!take_head()) return refuse(400, "The address is not valid.");
  Request& request = *request_;

  if (!capped_) {
    auto forwarded = client_address(request, server_.limits().uncapped);
    if (!server_.admissions().admit_forwarded(forwarded))
      return refuse(503, "This client has too many requests open. Try again in a moment.");
    forwarded_ = std::move(forwarded);
  }
  auto refusal = std::make_shared<Response>();
  bool waits = expects_continue(request);
  if (server_.application().refuses(request, *refusal)) {
    // A client waiting for "100 Continue" has sent none of the body: nothing to read.
    if (waits) refusal->set_header("Connection", "close");
    return finish(refusal);
  }
  if (!waits || parser_->is_done()) return pre_read();
  auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
  asio::async_write(socket_, asio::buffer(*interim),
                    [self = shared_from_this(), interim](error_code error, std::size_t) {
                      if (error) return self->close_now();
                      self->pre_read();
                    });
}

void Connection::pre_read() {
  const std::uint64_t limit = server_.application().body_limit(*request_);
  const std::uint64_t most =
      limit < most_pre_read_bytes ? limit + 1 : std::min(streamed_pre_read_bytes, limit + 1);
  if (parser_->is_done() || pre_read_.size() >= most) return dispatch();
  const std::size_t had = pre_read_.size();
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, most - had));
  // Past the first piece, only if the shared room holds the rest; else the rest streams.
  if (had >= streamed_pre_read_bytes && read_ahead_taken_ == 0) {
    if (!server_.take_read_ahead(most - had)) return dispatch();
    read_ahead_taken_ = most - had;
  }
  pre_read_.reserve(had < streamed_pre_read_bytes ? std::min(most, streamed_pre_read_bytes) : most);
  pre_read_.resize(had + room);
  read_body(pre_read_.data() + had, room, [this, had](Piece piece) {
    pre_read_.resize(had + piece.size);
    if (piece.failed) return dispatch();
    pre_read();
  });
}

namespace {

// The body as a handler reads it: what was read before it ran, then the rest as it comes.
class ConnectionBody : public BodyReader {
 public:
  ConnectionBody(std::shared_ptr<Connection> connection, std::string pre_read, bool done)
      : connection_(std::move(connection)), pre_read_(std::move(pre_read)), done_(done) {}

  bool read(const Receiver& receive) override {
    if (!pre_read_.empty()) {
      std::string first = std::move(pre_read_);
      pre_read_.clear();
      if (!receive(first.data(), first.size())) return false;
    }
    std::vector<char> buffer;
    while (!done_ && !failed_) {
      if (buffer.empty()) buffer.resize(handed_piece_bytes);
      auto piece = connection_->read_piece(buffer.data(), buffer.size());
      done_ = piece.done;
      failed_ = piece.failed;
      if (piece.size > 0 && !receive(buffer.data(), piece.size)) return false;
    }
    return done_;
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string pre_read_;
  bool done_;
  bool failed_ = false;
};

}  // namespace

void Connection::dispatch() {
  const bool done = parser_->is_done();
  auto& pool = done ? server_.workers() : server_.streaming_workers();
  // The network threads keep running while a handler does, so that it can read its body and
  // post its reply.
  pool.post([self = shared_from_this(), done,
             keep_running = asio::make_work_guard(socket_.get_executor())]() mutable {
    auto response = std::make_shared<Response>();
    {
      ConnectionBody body(self, std::move(self->pre_read_), done);
      self->server_.application().respond(*self->request_, body, *response);
    }
    self->server_.give_back_read_ahead(std::exchange(self->read_ahead_taken_, 0));
    asio::post(self->socket_.get_executor(), [self, response] { self->finish(response); });
  });
}

Connection::Piece Connection::read_piece(char* buffer, std::size_t size) {
  auto promise = std::make_shared<std::promise<Piece>>();
  auto future = promise->get_future();
  asio::post(socket_.get_executor(), [self = shared_from_this(), buffer, size, promise] {
    self->fill(buffer, size, 0, [promise](Piece piece) { promise->set_value(piece); });
  });
  promise.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {  // the server stopped
    return {0, false, true};
  }
}

// A worker is handed the body in pieces of its buffer's size, not of each read's: fewer hand-overs
// between threads.
void Connection::fill(char* buffer, std::size_t size, std::size_t had,
                      std::function<void(Piece)> done) {
  read_body(buffer + had, size - had,
            [this, buffer, size, had, done = std::move(done)](Piece piece) mutable {
              piece.size += had;
              if (piece.done || piece.failed || piece.size == size) return done(piece);
              fill(buffer, size, piece.size, std::move(done));
            });
}

void Connection::read_body(char* buffer, std::size_t size, std::function<void(Piece)> done) {
  if (!socket_.is_open() || body_slow_ || body_broken_) return done({0, false, true});
  // Each read takes what the buffer has room for, and an idle connection gave its room back.
  buffer_.reserve(piece_bytes);
  auto& body = parser_->get().body();
  body.data = buffer;
  body.size = size;
  wait_began_ = std::chrono::steady_clock::now();
  auto patience = body_window - waited_;
  if (drop_until_ && *drop_until_ - wait_began_ < patience) {
    arm(*drop_until_ - wait_began_, [this] {
      error_code ignored;
      socket_.cancel(ignored);
    });
  } else {
    arm(patience, [this] { on_window_end(); });
  }
  http::async_read_some(
      socket_, buffer_, *parser_,
      [self = shared_from_this(), size, done = std::move(done)](error_code error, std::size_t) {
        self->disarm();
        self->waited_ += std::chrono::steady_clock::now() - self->wait_began_;
        std::size_t got = size - self->parser_->get().body().size;
        self->window_bytes_ += got;
        bool finished = self->parser_->is_done();
        if (self->waited_ >= body_window) {
          self->body_slow_ = !finished && self->window_bytes_ < body_window_bytes;
          self->waited_ = {};
          self->window_bytes_ = 0;
        }
        if (error == http::error::need_buffer) error = {};
        // A chunk-size line that outgrows the buffer, a bad chunk: the body cannot be read on.
        if (error && error.category() == make_error_code(http::error::bad_chunk).category() &&
            error != http::error::partial_message)
          self->body_broken_ = true;
        done({got, finished, error || self->body_slow_});
      });
}

// Time spent waiting for the body, not time its handler spent on it, counts. A body not done by
// the end of a stretch owed the whole stretch's bytes.
void Connection::on_window_end() {
  if (window_bytes_ < body_window_bytes) {
    body_slow_ = true;
    error_code ignored;
    socket_.cancel(ignored);
    return;
  }
  waited_ = {};
  window_bytes_ = 0;
  wait_began_ = std::chrono::steady_clock::now();
  arm(body_window, [this] { on_window_end(); });
}

void Connection::finish(std::shared_ptr<Response> response) {
  if (body_slow_ || body_broken_) {
    response = std::make_shared<Response>();
    if (body_slow_)
      send_error(*response, 408, "The request took too long to arrive.");
    else
      send_error(*response, 400, "The request's body is malformed.");
    return answer(response, true);
  }
  if (parser_->is_done() || says_close(*response) || !socket_.is_open())
    return answer(response, !parser_->is_done() || says_close(*response));
  // A body left unread is read and dropped, for a while, so that the client hears the reply on a
  // connection still in step; one that does not end by then ends the connection.
  drain([this, response] { answer(response, !parser_->is_done()); });
}

void Connection::drain(std::function<void()> then) {
  auto scrap = std::make_shared<std::vector<char>>(piece_bytes);
  auto step = std::make_shared<std::function<void()>>();
  drop_until_ = std::chrono::steady_clock::now() + drop_timeout;
  *step = [this, scrap, step, then = std::move(then)] {
    if (parser_->is_done() || dropped_ >= most_dropped_bytes ||
        std::chrono::steady_clock::now() >= *drop_until_) {
      auto finished = std::move(then);
      drop_until_.reset();
      *step = nullptr;  // ends the cycle of the step holding itself
      return finished();
    }
    auto room = static_cast<std::size_t>(
        std::min<std::uint64_t>(scrap->size(), most_dropped_bytes - dropped_));
    read_body(scrap->data(), room, [this, step](Piece piece) {
      dropped_ += piece.size;
      if (piece.failed) dropped_ = most_dropped_bytes;
      (*step)();
    });
  };
  (*step)();
}

// A reply of the server's own, to a request it could not read; the connection then ends.
void Connection::refuse(int status, const std::string& sentence) {
  auto response = std::make_shared<Response>();
  send_error(*response, status, sentence);
  if (!request_) request_ = std::make_shared<Request>();
  answer(response, true);
}

void Connection::answer(std::shared_ptr<Response> response, bool closing) {
  if (!socket_.is_open()) return close_now();
  // The client's own "Connection: close", or HTTP/1.0 without keep-alive.
  closing = closing || !parser_->get().keep_alive();
  auto reply = std::make_shared<FramedReply>(frame_reply(*request_, *response, closing));
  arm(write_timeout, [this] { close_now(); });
  asio::async_write(
      socket_, asio::buffer(reply->head),
      [self = shared_from_this(), reply, response, closing](error_code error, std::size_t) {
        if (error) return self->close_now();
        self->write_pieces(reply, 0, 0, response, closing);
      });
}

// A file is read a piece at a time as the client takes it; a text piece goes whole.
void Connection::write_pieces(std::shared_ptr<FramedReply> reply, std::size_t index,
                              std::uint64_t sent, std::shared_ptr<Response> response,
                              bool closing) {
  if (index == reply->body.size()) {
    disarm();
    return after_reply(closing);
  }
  const BodyPiece& piece = reply->body[index];
  auto next = [self = shared_from_this(), reply, index, response, closing](
                  std::uint64_t done, std::uint64_t length, error_code error) {
    if (error) return self->close_now();
    self->arm(write_timeout, [self] { self->close_now(); });
    if (done == length) return self->write_pieces(reply, index + 1, 0, response, closing);
    self->write_pieces(reply, index, done, response, closing);
  };
  if (!piece.text.empty())
    return asio::async_write(socket_, asio::buffer(piece.text),
                             [next, length = piece.text.size()](error_code error, std::size_t) {
                               next(length, length, error);
                             });
  auto chunk = std::make_shared<std::vector<char>>(
      static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, piece.length - sent)));
  ssize_t n = ::pread(response->file->fd, chunk->data(), chunk->size(),
                      static_cast<off_t>(piece.offset + sent));
  if (n <= 0) return close_now();
  asio::async_write(
      socket_, asio::buffer(chunk->data(), static_cast<std::size_t>(n)),
      [next, chunk, done = sent + static_cast<std::uint64_t>(n), length = piece.length](
          error_code error, std::size_t) { next(done, length, error); });
}

void Connection::after_reply(bool closing) {
  end_request();
  if (closing) return linger();
  parser_.reset();
  wait_for_request();
}

// Closed with bytes unread, a connection is reset, and the client may lose the reply it has not
// read yet: what the client still sends is read and dropped, for a while, after the end is sent.
// It has a share of its own: a body drained to its bound before the reply would leave none.
void Connection::linger() {
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
  arm(linger_timeout, [this] { close_now(); });
  auto scrap = std::make_shared<std::vector<char>>(4096);
  auto lingered = std::make_shared<std::uint64_t>(0);
  auto step = std::make_shared<std::function<void(error_code, std::size_t)>>();
  *step = [self = shared_from_this(), scrap, lingered, step](error_code error, std::size_t n) {
    *lingered += n;
    if (error || *lingered >= most_lingered_bytes) {
      auto connection = self;
      *step = nullptr;  // ends the cycle of the step holding itself
      return connection->close_now();
    }
    self->socket_.async_read_some(asio::buffer(*scrap), *step);
  };
  socket_.async_read_some(asio::buffer(*scrap), *step);
}

void Connection::close_now() {
  disarm();
  error_code ignored;
  socket_.close(ignored);
  end_request();
}

void Connection::end_request() {
  if (forwarded_.empty()) return;
  server_.admissions().release_forwarded(forwarded_);
  forwarded_.clear();
}

}  // namespace korvane::service
