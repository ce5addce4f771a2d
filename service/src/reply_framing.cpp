/*
 * Turns a Response into a head string and a list of body pieces, serving byte ranges on file
 * replies. frame_reply copies and trims the headers, then file_body turns the request's ranges
 * into inclusive spans through spans_of, sets 200, 206 or 416, and builds one piece or a
 * multipart/byteranges body. length_of then sizes that body for Content-Length. File pieces hold
 * an offset and a length instead of bytes, so the sender reads them from the file.
 */
#include "reply_framing.h"

#include <boost/beast/http/status.hpp>
#include <optional>
#include <ostream>  // boost::string_view prints itself with it

#include "crypto.h"

namespace korvane::service {
namespace {

struct Span {
  std::uint64_t first, last;  // inclusive
};

// The spans of the file the ranges ask for; nothing if one lies wholly past its end.
std::optional<std::vector<Span>> spans_of(const Ranges& ranges, std::uint64_t size) {
  std::vector<Span> spans;
  for (auto [first, last] : ranges) {
    Span span{};
    // A negative first marks a suffix range whose last is the count of final bytes: with size 1000
    // and last 300 the span is 700-999, and a longer suffix takes the whole file.
    if (first < 0) {
      auto suffix = std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size);
      if (suffix == 0) return std::nullopt;
      span = {size - suffix, size - 1};
    } else {
      if (static_cast<std::uint64_t>(first) >= size) return std::nullopt;
      // A negative last is an open end; an end past the file is clipped, so 500-5000 on 1000 bytes
      // becomes 500-999.
      std::uint64_t end = last < 0 ? size - 1 : static_cast<std::uint64_t>(last);
      span = {static_cast<std::uint64_t>(first), std::min(end, size - 1)};
    }
    spans.push_back(span);
  }
  return spans;
}

std::string content_range(const Span& span, std::uint64_t size) {
  return "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" +
         std::to_string(size);
}

BodyPiece file_piece(const Span& span) { return {"", span.first, span.last - span.first + 1}; }

// The body of a file reply, and the headers it needs; the status becomes 206 or 416 by ranges.
std::vector<BodyPiece> file_body(const Request& request, const Response& response, int& status,
                                 Headers& headers) {
  const std::uint64_t size = response.file->size;
  headers.emplace("Accept-Ranges", "bytes");
  // An empty file gets an empty body at its own status, whatever ranges were asked for.
  if (size == 0) return {};
  // Ranges apply only to a 200 reply; otherwise the whole file is one piece.
  if (response.status != 200 || request.ranges.empty()) return {{"", 0, size}};
  auto spans = spans_of(request.ranges, size);
  if (!spans) {
    status = 416;
    // The 416 reply carries no body, so the file's type is dropped and Content-Range states only
    // the size.
    headers.erase("Content-Type");
    headers.emplace("Content-Range", "bytes */" + std::to_string(size));
    return {};
  }
  status = 206;
  if (spans->size() == 1) {
    headers.emplace("Content-Range", content_range(spans->front(), size));
    return {file_piece(spans->front())};
  }
  // Several spans make a multipart body: each part repeats the file's own type and its span's
  // Content-Range, and a closing boundary ends it.
  const std::string boundary = random_hex(16);
  const std::string type = response.get_header_value("Content-Type");
  headers.erase("Content-Type");
  headers.emplace("Content-Type", "multipart/byteranges; boundary=" + boundary);
  std::vector<BodyPiece> body;
  for (const auto& span : *spans) {
    body.push_back({"--" + boundary + "\r\nContent-Type: " + type +
                    "\r\nContent-Range: " + content_range(span, size) + "\r\n\r\n"});
    body.push_back(file_piece(span));
    body.push_back({"\r\n"});
  }
  body.push_back({"--" + boundary + "--\r\n"});
  return body;
}

std::uint64_t length_of(const std::vector<BodyPiece>& body) {
  std::uint64_t length = 0;
  // A piece with text counts its text; empty text means a file span, counted by its length.
  for (const auto& piece : body) length += piece.text.empty() ? piece.length : piece.text.size();
  return length;
}

}  // namespace

FramedReply frame_reply(const Request& request, const Response& response, bool closing) {
  int status = response.status;
  Headers headers = response.headers;
  // These three are set here from the framed body and `closing`, so any values the handler gave
  // are dropped.
  headers.erase("Connection");
  headers.erase("Keep-Alive");
  headers.erase("Content-Length");
  std::vector<BodyPiece> body;
  if (response.file)
    body = file_body(request, response, status, headers);
  else if (!response.body.empty())
    body.push_back({response.body});
  // Without a body (a redirect, a 204) nothing tells the client what it is, and nothing need.
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(boost::beast::http::obsolete_reason(
                         boost::beast::http::int_to_status(static_cast<unsigned>(status)))) +
                     "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // 204 and 1xx replies get no Content-Length.
  if (status != 204 && status / 100 != 1)
    head += "Content-Length: " + std::to_string(length_of(body)) + "\r\n";
  head += closing ? "Connection: close\r\n\r\n" : "\r\n";
  // Cleared only after Content-Length is written, so a HEAD reply states the length a GET would
  // send without sending the body.
  if (request.method == "HEAD" || status == 204) body.clear();
  return {std::move(head), std::move(body)};
}

}  // namespace korvane::service
