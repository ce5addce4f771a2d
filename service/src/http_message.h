#pragma once
// A request and its reply as the handlers see them, apart from how they travel: the server reads
// the one and writes the other.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::service {

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// Header names compare without regard to letter case; a name may repeat, in the order sent.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
// The query's parameters, decoded.
using Params = std::multimap<std::string, std::string>;
// Byte ranges asked for: first and last byte, inclusive; -1 for an open end.
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

struct Request {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // the target's path, percent-decoded
  Params params;
  Headers headers;
  std::string remote_addr;           // the peer's numeric address
  Ranges ranges;                     // from the Range header
  std::vector<std::string> matches;  // what the page route's pattern captured, whole match first

  bool has_header(std::string_view name) const;
  // The `index`th value of the header, or "".
  std::string get_header_value(std::string_view name, std::size_t index = 0) const;
  std::size_t get_header_value_count(std::string_view name) const;
  std::string get_param_value(const std::string& name) const;
  bool is_multipart_form_data() const;
};

// A file a reply sends from its open descriptor, so that it stays readable while a newer upload
// replaces it; the reply owns the descriptor.
struct FileBody {
  int fd = -1;
  std::uint64_t size = 0;
};

struct Response {
  Response() = default;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  int status = 200;
  Headers headers;
  std::string body;
  std::optional<FileBody> file;  // sent instead of `body`

  bool has_header(std::string_view name) const;
  std::string get_header_value(std::string_view name) const;
  // Replaces every value the header had.
  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string content, const std::string& content_type);
  void set_file(FileBody file, const std::string& content_type);
  void set_redirect(const std::string& location);
};

// The request body as it arrives. `receive` gets each piece in turn and returns false to stop;
// read is true when the body was read to its end.
class BodyReader {
 public:
  using Receiver = std::function<bool(const char* data, std::size_t length)>;
  virtual ~BodyReader() = default;
  virtual bool read(const Receiver& receive) = 0;
};

// The value of a hexadecimal digit, or -1.
int hex_digit_value(char c);

// `text` with its %XX escapes decoded, or nothing if one is bad. A query takes '+' for a space; a
// path does not.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);

// Splits a target into its decoded path and query parameters; nothing if an escape is bad.
std::optional<std::pair<std::string, Params>> split_target(std::string_view target);

// The ranges of a Range header of bytes, or none if it is not one.
Ranges parse_ranges(std::string_view header);

}  // namespace korvane::service
