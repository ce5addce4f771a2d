#pragma once
// A reply as the bytes that go out: its head, then its body in pieces, some of them read from the
// reply's file as they are sent, so that a movie is never held in memory.
#include <cstdint>
#include <string>
#include <vector>

#include "http_message.h"

namespace korvane::service {

struct BodyPiece {
  std::string text;          // sent as it is, or, if empty,
  std::uint64_t offset = 0;  // this span of the reply's file
  std::uint64_t length = 0;
};

struct FramedReply {
  std::string head;
  std::vector<BodyPiece> body;  // empty for HEAD
};

// `closing`: the connection ends after this reply. Ranges of the request are served on a reply
// of a file only.
FramedReply frame_reply(const Request& request, const Response& response, bool closing);

}  // namespace korvane::service
