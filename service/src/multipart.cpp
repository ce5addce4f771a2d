/*
 * Splits a multipart/form-data body into parts as its bytes arrive. read_multipart takes the
 * boundary from the media type, then feeds each piece that BodyReader hands over to a
 * MultipartParser. The parser keeps unconsumed bytes in one buffer and steps from preamble to
 * delimiter, part head and part data, then back to delimiter, until the closing delimiter. Each
 * head goes to on_part before any of that part's bytes reach on_data.
 */
#include "multipart.h"

#include <strings.h>

#include <optional>

#include "fields.h"

namespace korvane::service {
namespace {

// A part's head beyond this is no browser's; refused rather than held.
constexpr std::size_t most_part_head_bytes = 8 * 1024;

// The value runs from after "boundary=" to the next ';' or the end, so "multipart/form-data;
// boundary=\"ab\"; x=1" gives ab. An empty or over-70-character boundary gives nothing, and
// read_multipart then fails without reading the body.
std::optional<std::string> boundary_of(std::string_view content_type) {
  auto at = content_type.find("boundary=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string value = trimmed(content_type.substr(at + 9, content_type.find(';', at) - at - 9));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  if (value.empty() || value.size() > 70) return std::nullopt;
  return value;
}

// The value of `name="…"` in a Content-Disposition, or "".
std::string disposition_value(std::string_view disposition, std::string_view name) {
  for (std::size_t at = disposition.find(name); at != std::string_view::npos;
       at = disposition.find(name, at + 1)) {
    // Requiring a word start keeps "name" from matching inside "filename": in `name="f";
    // filename="a.txt"` the hit inside filename follows 'e' and is skipped. An unquoted value, or
    // a quote left open, reads as empty.
    bool starts_word = at == 0 || disposition[at - 1] == ' ' || disposition[at - 1] == ';';
    std::size_t quote = at + name.size();
    if (!starts_word || disposition.substr(quote, 2) != "=\"") continue;
    auto end = disposition.find('"', quote + 2);
    if (end == std::string_view::npos) return "";
    return std::string(disposition.substr(quote + 2, end - quote - 2));
  }
  return "";
}

MultipartPart part_of(std::string_view head) {
  MultipartPart part;
  while (!head.empty()) {
    auto end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? "" : head.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string value = trimmed(line.substr(colon + 1));
    // Names compare without regard to case, and the size check rejects names that only share a
    // prefix. Lines without a colon are skipped, and a repeated header overwrites the earlier one.
    if (::strncasecmp(name.data(), "Content-Disposition", name.size()) == 0 && name.size() == 19) {
      part.name = disposition_value(value, "name");
      part.filename = disposition_value(value, "filename");
    } else if (::strncasecmp(name.data(), "Content-Type", name.size()) == 0 && name.size() == 12) {
      part.content_type = value;
    }
  }
  return part;
}

class MultipartParser {
 public:
  MultipartParser(std::string boundary, const PartReceiver& on_part,
                  const BodyReader::Receiver& on_data)
      // The body is read as if it began with a line break, so the first delimiter is like the
      // others.
      : delimiter_("\r\n--" + boundary), pending_("\r\n"), on_part_(on_part), on_data_(on_data) {}

  // False once the body is malformed or a receiver stops it.
  bool feed(const char* data, std::size_t length) {
    // Bytes after the closing delimiter are dropped unbuffered and still count as success.
    if (state_ == State::done) return true;
    pending_.append(data, length);
    while (state_ != State::failed && state_ != State::done && step()) {
    }
    return state_ != State::failed;
  }

  bool done() const { return state_ == State::done; }

 private:
  enum class State { preamble, after_delimiter, head, data, done, failed };

  // Moves on by what `pending_` holds; false when it needs more bytes.
  bool step() {
    switch (state_) {
      case State::preamble: {
        auto at = pending_.find(delimiter_);
        if (at == std::string::npos) {
          keep_tail();
          return false;
        }
        pending_.erase(0, at + delimiter_.size());
        state_ = State::after_delimiter;
        return true;
      }
      case State::after_delimiter:
        if (pending_.size() < 2) return false;
        if (pending_.starts_with("--")) {
          state_ = State::done;
          return false;
        }
        // Only a line break may follow a delimiter that is not the closing one.
        if (!pending_.starts_with("\r\n")) return fail();
        pending_.erase(0, 2);
        state_ = State::head;
        return true;
      case State::head: {
        auto end = pending_.find("\r\n\r\n");
        if (end == std::string::npos)
          return pending_.size() > most_part_head_bytes ? fail() : false;
        if (!on_part_(part_of(std::string_view(pending_).substr(0, end)))) return fail();
        pending_.erase(0, end + 4);
        state_ = State::data;
        return true;
      }
      case State::data: {
        auto at = pending_.find(delimiter_);
        // Without a delimiter in sight, the last delimiter_.size() - 1 bytes are held back, since
        // they may begin a delimiter split across reads. With a 10-byte delimiter and 100 bytes
        // pending, 91 go to on_data and 9 stay.
        std::size_t ready = at != std::string::npos ? at
                            : pending_.size() >= delimiter_.size()
                                ? pending_.size() - delimiter_.size() + 1
                                : 0;
        if (ready > 0 && !on_data_(pending_.data(), ready)) return fail();
        pending_.erase(0, ready);
        if (at == std::string::npos) return false;
        pending_.erase(0, delimiter_.size());
        state_ = State::after_delimiter;
        return true;
      }
      case State::done:
      case State::failed:
        return false;
    }
    return false;
  }

  // In the preamble only the bytes that may begin a delimiter are worth keeping.
  void keep_tail() {
    // One byte short of a whole delimiter, which find would already have matched.
    if (pending_.size() >= delimiter_.size())
      pending_.erase(0, pending_.size() - delimiter_.size() + 1);
  }

  bool fail() {
    state_ = State::failed;
    return false;
  }

  const std::string delimiter_;
  std::string pending_;
  // Held by reference, so the parser must not outlive its receivers; read_multipart keeps it on
  // its own stack.
  const PartReceiver& on_part_;
  const BodyReader::Receiver& on_data_;
  State state_ = State::preamble;
};

}  // namespace

bool read_multipart(BodyReader& body, std::string_view content_type, const PartReceiver& on_part,
                    const BodyReader::Receiver& on_data) {
  auto boundary = boundary_of(content_type);
  if (!boundary) return false;
  MultipartParser parser(*boundary, on_part, on_data);
  // What follows the closing delimiter is no part, and is read past.
  bool read =
      body.read([&](const char* data, std::size_t length) { return parser.feed(data, length); });
  // A body that ends before the closing delimiter leaves the parser short of done and counts as
  // malformed.
  return read && parser.done();
}

}  // namespace korvane::service
