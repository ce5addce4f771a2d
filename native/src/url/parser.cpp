/*
 * Turns a URL string, optionally relative to a base URL's parts, into a Url by running a state
 * machine over the prepared input. run() feeds each character, or end_of_input once the pointer
 * passes the end, to the handler for the current State. A handler returns false to reject the
 * input; otherwise it moves to another state, takes a whole run of characters at once, or steps
 * the pointer back so the next state reads the same character again. Text of the part being read
 * collects in buffer_ and is flushed into url_ when its terminator arrives, and buffer_ is cleared
 * once it has been flushed. Host parsing, default ports and encoding come from the helpers in
 * host.h, scheme.h and percent_encoding.h.
 */
#include <algorithm>
#include <utility>

#include "characters.h"
#include "host.h"
#include "input.h"
#include "percent_encoding.h"
#include "scheme.h"
#include "url.h"

namespace korvane::url {
namespace {

using namespace detail;

// Returned by at() past either end of the input; real bytes are read as unsigned char, 0 to 255,
// so they never equal it.
constexpr int end_of_input = -1;

// One state per step of the parse; step() dispatches on the current one, and a handler changes it
// by assigning state_ or through reconsume().
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Two characters: an ASCII letter, then ':' or '|', as in "C:" or "c|".
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// True when text begins with a drive letter that is either the whole text or followed by a slash,
// backslash, '?' or '#'; "C:/x" qualifies, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// lower must already be lower case; only text is folded, so "%2E" matches "%2e".
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

// Dot segments are checked on percent-encoded text, so the encoded spellings of '.' count too.
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// One run of the basic URL parser (without a state override) over prepared input.
class Parser {
 public:
  // storage_ is declared before input_, so it is already constructed when prepare_input receives
  // it in the initializer list; reordering those members would hand it an unconstructed string.
  Parser(std::string_view input, const Parts* base)
      : input_(prepare_input(input, storage_)), base_(base) {}
  // input_ may view storage_, and url_ refers into result_.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Each pass handles the character at pointer_ and stops once the pointer has reached the end, so
  // end_of_input is fed at least once; a handler that steps back at the end gets it again in its
  // next state.
  std::optional<Url> run() {
    for (;;) {
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return std::move(result_);
      ++pointer_;
    }
  }

 private:
  int at(std::ptrdiff_t i) const {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(input_.size())) return end_of_input;
    return static_cast<unsigned char>(input_[i]);
  }
  // The characters after the one at the pointer, for peeking ahead without moving; empty at or
  // past the last character.
  std::string_view remaining() const {
    const std::size_t next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view{};
  }
  // Starts at the current character, including it.
  std::string_view rest_from_pointer() const {
    return input_.substr(static_cast<std::size_t>(pointer_));
  }
  // The character at the pointer and those after it up to the first that
  // is_stop accepts. The pointer is left on the run's last character, so the
  // stop is read next: a run is taken in one go instead of code point by code
  // point, with the same result.
  template <typename StopPredicate>
  std::string_view take_run_until(StopPredicate is_stop) {
    const auto start = static_cast<std::size_t>(pointer_);
    std::size_t stop = start + 1;
    while (stop < input_.size() && !is_stop(static_cast<unsigned char>(input_[stop]))) ++stop;
    // One before the stop, because run() increments the pointer after the handler returns. For
    // input "abc/" with the pointer at 0 and '/' as the stop, the run is "abc" and the pointer
    // ends on 2.
    pointer_ = static_cast<std::ptrdiff_t>(stop) - 1;
    return input_.substr(start, stop - start);
  }
  // Characters that end an authority, host or port.
  bool ends_authority(int c) const {
    return c == end_of_input || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  bool ends_segment(int c) const {
    return c == end_of_input || is_slash(c) || c == '?' || c == '#';
  }

  // special_ is kept in step with the scheme here, since slash handling, host rules and the query
  // encoding set all depend on it.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }

  // A file URL whose only segment is a normalized drive letter keeps it, so ".." cannot climb
  // above "C:"; otherwise the last segment, if any, is dropped.
  void shorten_path() {
    auto& path = url_.path;
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // emplace makes the query present and empty, so a bare '?' still serializes when nothing follows
  // it.
  void start_query() {
    url_.query.emplace();
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::fragment;
  }
  // Steps back one so that run()'s increment brings the same character to the next state.
  void reconsume(State next) {
    state_ = next;
    --pointer_;
  }

  // A false from any handler ends the whole parse with nullopt.
  bool step(int c) {
    switch (state_) {
      case State::scheme_start:
        return scheme_start(c);
      case State::scheme:
        return scheme(c);
      case State::no_scheme:
        return no_scheme(c);
      case State::special_relative_or_authority:
        return special_relative_or_authority(c);
      case State::path_or_authority:
        return path_or_authority(c);
      case State::relative:
        return relative(c);
      case State::relative_slash:
        return relative_slash(c);
      case State::special_authority_slashes:
        return special_authority_slashes(c);
      case State::special_authority_ignore_slashes:
        return special_authority_ignore_slashes(c);
      case State::authority:
        return authority(c);
      case State::host:
        return host(c);
      case State::port:
        return port(c);
      case State::file:
        return file(c);
      case State::file_slash:
        return file_slash(c);
      case State::file_host:
        return file_host(c);
      case State::path_start:
        return path_start(c);
      case State::path:
        return path(c);
      case State::opaque_path:
        return opaque_path(c);
      case State::query:
        return query(c);
      case State::fragment:
        return fragment(c);
    }
    return false;
  }

  bool scheme_start(int c) {
    if (c != end_of_input && is_ascii_alpha(c)) {
      buffer_.push_back(static_cast<char>(ascii_lower(c)));
      state_ = State::scheme;
    } else {
      reconsume(State::no_scheme);
    }
    return true;
  }

  static bool is_scheme_character(int c) {
    return c != end_of_input && (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.');
  }

  bool scheme(int c) {
    if (is_scheme_character(c)) {
      // The whole run of scheme characters is lowered into buffer_ in one go.
      for (char in_scheme : take_run_until([](int next) { return !is_scheme_character(next); })) {
        buffer_.push_back(static_cast<char>(ascii_lower(in_scheme)));
      }
    } else if (c == ':') {
      // The exchange also empties buffer_, so later states start from nothing.
      set_scheme(std::exchange(buffer_, {}));
      if (url_.scheme == "file") {
        state_ = State::file;
      } else if (special_ && base_ && base_->scheme == url_.scheme) {
        state_ = State::special_relative_or_authority;
      } else if (special_) {
        state_ = State::special_authority_slashes;
      } else if (remaining().starts_with('/')) {
        state_ = State::path_or_authority;
        ++pointer_;
      } else {
        // Anything else, as in "mailto:x", is an opaque path built in a single string, started
        // here as the path's only element.
        url_.has_opaque_path = true;
        url_.path.emplace_back();
        state_ = State::opaque_path;
      }
    } else {
      // The text was not a scheme after all: the pointer goes to -1 so that run()'s increment
      // restarts the whole input at 0 in no_scheme.
      buffer_.clear();
      state_ = State::no_scheme;
      pointer_ = -1;
    }
    return true;
  }

  bool no_scheme(int c) {
    // Without a base there is nothing to resolve against, and a base with an opaque path accepts
    // only a fragment, e.g. "#x" against "mailto:a", which keeps the base's path and query.
    if (!base_ || (base_->has_opaque_path && c != '#')) return false;
    if (base_->has_opaque_path) {
      set_scheme(base_->scheme);
      url_.path = base_->path;
      url_.has_opaque_path = true;
      url_.query = base_->query;
      start_fragment();
    } else {
      reconsume(base_->scheme == "file" ? State::file : State::relative);
    }
    return true;
  }

  // "//" leads to the authority; anything else is read again in otherwise.
  bool double_slash_or(int c, State otherwise) {
    // Both slashes are consumed: the increment here moves onto the second one and run()'s moves
    // past it.
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++pointer_;
    } else {
      reconsume(otherwise);
    }
    return true;
  }

  bool special_relative_or_authority(int c) { return double_slash_or(c, State::relative); }

  bool path_or_authority(int c) {
    if (c == '/') {
      state_ = State::authority;
    } else {
      reconsume(State::path);
    }
    return true;
  }

  bool relative(int c) {
    // The scheme comes from the base before the slash test, since is_slash depends on special_.
    set_scheme(base_->scheme);
    if (is_slash(c)) {
      state_ = State::relative_slash;
      return true;
    }
    // Anything but a slash starts from the base's authority, path and query; the base's fragment
    // is never copied.
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != end_of_input) {
      url_.query.reset();
      shorten_path();
      reconsume(State::path);
    }
    return true;
  }

  // After one slash, a special URL treats a second slash or backslash as the start of an
  // authority, while input such as "/x" keeps the base's authority and starts a fresh path.
  bool relative_slash(int c) {
    if (special_ && (c == '/' || c == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c == '/') {
      state_ = State::authority;
    } else {
      copy_authority_from_base();
      reconsume(State::path);
    }
    return true;
  }

  bool special_authority_slashes(int c) {
    return double_slash_or(c, State::special_authority_ignore_slashes);
  }

  bool special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') reconsume(State::authority);
    return true;
  }

  bool authority(int c) {
    if (c == '@') {
      // A later '@' means the earlier one belonged to the userinfo, so it is put back, encoded, at
      // the front of this piece.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      // Only the first ':' over all pieces splits username from password; later ones are encoded.
      // For "a:b@c:d@h" the username is "a" and the password "b%40c%3Ad".
      for (char byte : buffer_) {
        if (byte == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username,
                               static_cast<unsigned char>(byte), EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      // buffer_ holds exactly the input since the last '@', or since the authority began, so
      // stepping back its length plus one and letting run() increment puts the host state on its
      // first character.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      // Runs also stop at '@', so every '@' reaches the branch above.
      buffer_ += take_run_until([this](int next) { return next == '@' || ends_authority(next); });
    }
    return true;
  }

  bool take_host_from_buffer() {
    // parse_host gets buffer_ by move; the clear below leaves it empty whatever the move left
    // behind.
    std::optional<std::string> parsed = parse_host(std::move(buffer_), special_);
    if (!parsed) return false;
    url_.host = std::move(parsed);
    buffer_.clear();
    return true;
  }

  bool host(int c) {
    // A ':' inside brackets belongs to an IPv6 address, not to a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty() || !take_host_from_buffer()) return false;
      state_ = State::port;
    } else if (ends_authority(c)) {
      // Stepped back so path_start reads the terminator.
      --pointer_;
      // Only special URLs reject an empty host here; a non-special one goes on to parse_host with
      // it empty.
      if (special_ && buffer_.empty()) return false;
      if (!take_host_from_buffer()) return false;
      state_ = State::path_start;
    } else if (c == '[' || c == ']') {
      // '[' opens and ']' closes the span in which ':' does not start a port.
      inside_brackets_ = c == '[';
      buffer_.push_back(static_cast<char>(c));
    } else {
      buffer_ += take_run_until([this](int next) {
        return next == ':' || next == '[' || next == ']' || ends_authority(next);
      });
    }
    return true;
  }

  bool port(int c) {
    if (c != end_of_input && is_ascii_digit(c)) {
      buffer_.push_back(static_cast<char>(c));
      return true;
    }
    // Any other character, as in "h:8a", fails.
    if (!ends_authority(c)) return false;
    if (!buffer_.empty()) {
      int value = 0;
      for (char digit : buffer_) {
        // Checked after each digit, so the parse fails as soon as the value passes 65535 and int
        // cannot overflow; leading zeros are accepted, "0080" reading as 80.
        value = value * 10 + (digit - '0');
        if (value > 65535) return false;
      }
      if (default_port(url_.scheme) == value) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(value);
      }
      buffer_.clear();
    }
    reconsume(State::path_start);
    return true;
  }

  bool file(int c) {
    set_scheme("file");
    // A file URL always has a host, the empty one unless set later.
    url_.host.emplace();
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
      return true;
    }
    // Without a file base the input is read as a path from this character.
    if (!base_ || base_->scheme != "file") {
      reconsume(State::path);
      return true;
    }
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != end_of_input) {
      url_.query.reset();
      if (starts_with_windows_drive_letter(rest_from_pointer())) {
        url_.path.clear();
      } else {
        shorten_path();
      }
      reconsume(State::path);
    }
    return true;
  }

  bool file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::file_host;
      return true;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0]))
        url_.path.push_back(base_->path[0]);
    }
    reconsume(State::path);
    return true;
  }

  bool file_host(int c) {
    // The host is read one byte at a time, unencoded, up to a terminator.
    if (c != end_of_input && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(static_cast<char>(c));
      return true;
    }
    // Stepped back so the next state reads the terminator.
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // The drive letter stays in the buffer to become the first path segment.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host.emplace();
      state_ = State::path_start;
    } else {
      if (!take_host_from_buffer()) return false;
      // "localhost" as a file host becomes the empty host.
      if (url_.host == "localhost") url_.host.emplace();
      state_ = State::path_start;
    }
    return true;
  }

  bool path_start(int c) {
    // A special URL always has a path: a leading slash or backslash is consumed as its separator,
    // and anything else is read again as the first segment's text.
    if (special_) {
      state_ = State::path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != end_of_input) {
      state_ = State::path;
      if (c != '/') --pointer_;
    }
    return true;
  }

  bool path(int c) {
    if (!ends_segment(c)) {
      const std::string_view segment =
          take_run_until([this](int next) { return ends_segment(next); });
      // Segment text is encoded into buffer_ as it arrives, so the dot checks below see its
      // encoded form.
      append_percent_encoded(buffer_, segment, EncodeSet::path);
      return true;
    }
    // ".." drops the last segment; when it ends the path rather than being followed by a slash, an
    // empty segment keeps a trailing '/': "/a/b/.." becomes ["a",""].
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!is_slash(c)) url_.path.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!is_slash(c)) url_.path.emplace_back();
    } else {
      if (url_.path.empty()) {
        url_.path.reserve(4);  // most paths are short; spares the vector regrowing
        // Only a file URL's first segment is normalized, "C|" becoming "C:".
        if (url_.scheme == "file" && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      }
      url_.path.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
    return true;
  }

  bool opaque_path(int c) {
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c == ' ') {
      // Encoded before a query or fragment, so that removing them later leaves
      // no trailing space for the next parse to trim away.
      const std::string_view next = remaining();
      url_.path[0] += (next.starts_with('?') || next.starts_with('#')) ? "%20" : " ";
    } else if (c != end_of_input) {
      // Runs also stop at ' ', so each space reaches the branch above; path[0] was created when
      // the opaque path began.
      append_percent_encoded(url_.path[0], take_run_until([](int next) {
                               return next == '?' || next == '#' || next == ' ';
                             }),
                             EncodeSet::c0_control);
    }
    return true;
  }

  bool query(int c) {
    if (c == '#') {
      start_fragment();
    } else if (c != end_of_input) {
      // Special schemes use the special_query set, which also encodes the single quote.
      append_percent_encoded(*url_.query, take_run_until([](int next) { return next == '#'; }),
                             special_ ? EncodeSet::special_query : EncodeSet::query);
    }
    return true;
  }

  bool fragment(int c) {
    if (c != end_of_input)
      append_percent_encoded(*url_.fragment, take_run_until([](int) { return false; }),
                             EncodeSet::fragment);
    return true;
  }

  std::string storage_;
  std::string_view input_;
  const Parts* base_;
  Url result_;
  // Refers into result_, declared just before it, so every handler writes straight into the Url
  // that run() returns.
  Parts& url_ = result_.parts;
  State state_ = State::scheme_start;
  // Index of the current character; it is briefly -1 when a handler steps back from 0 or restarts
  // the input.
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool special_ = false;
  // Set by the first '@' of the authority; each later '@' then re-encodes the one before it.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Set by the first ':' of the userinfo and kept across pieces.
  bool password_token_seen_ = false;
};

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) {
  // A null base parses the input as absolute; otherwise relative input resolves against the base's
  // parts.
  return Parser(input, base ? &base->parts : nullptr).run();
}

}  // namespace korvane::url
