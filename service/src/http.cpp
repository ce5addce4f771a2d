#include "http.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <optional>

#include "fields.h"

namespace korvane::service {
namespace {

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    segments.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view segment) {
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      decoded += segment[i];
      continue;
    }
    if (i + 2 >= segment.size()) return std::nullopt;
    int high = hex_value(segment[i + 1]), low = hex_value(segment[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// The path of the request target exactly as sent, so that an encoded '/' stays inside its
// segment.
std::string_view raw_path(const httplib::Request& request) {
  std::string_view target = request.target;
  return target.substr(0, target.find('?'));
}

std::optional<std::vector<std::string>> decoded_segments(const httplib::Request& request) {
  std::vector<std::string> segments;
  for (const auto& raw : split_path(raw_path(request))) {
    auto decoded = percent_decode(raw);
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
  }
  return segments;
}

// A refusal that comes before the body is read still reads it, and drops it: an unread body
// would be taken for the next request on the connection, and a client still sending it would
// see the connection reset instead of the reply. Nothing of it is kept, however long it is.
void finish_body(Call& call) {
  if (!call.content || call.body != Call::Body::unread) return;
  auto discard = [](const char*, std::size_t) { return true; };
  // httplib reads a multipart body only part by part.
  bool complete =
      call.request.is_multipart_form_data()
          ? (*call.content)([](const httplib::MultipartFormData&) { return true; }, discard)
          : (*call.content)(discard);
  call.body = complete ? Call::Body::read : Call::Body::cut_off;
}

// The connection ends after the reply (the front door sees "Connection: close" on it), so what is
// left of the request body is never taken for a next request.
void send_closing(httplib::Response& response, int status, std::string body) {
  response.status = status;
  response.set_header("Connection", "close");
  response.set_content(std::move(body), "application/json");
}

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool is_chunked(const httplib::Request& request) {
  return lower_case(request.get_header_value("Transfer-Encoding")) == "chunked";
}

// The media type of the body, without parameters such as charset.
std::string media_type(const httplib::Request& request) {
  std::string type = request.get_header_value("Content-Type");
  return lower_case(trimmed(type.substr(0, type.find(';'))));
}

// Methods whose body httplib reads even when the request gives no length: to the end of the
// connection.
bool reads_body_without_length(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "PRI";
}

// A request's length given two ways, or in a form httplib reads differently from a proxy in
// front, would leave part of its body to be taken for the next request.
bool has_ambiguous_length(const httplib::Request& request) {
  bool has_coding = request.has_header("Transfer-Encoding");
  bool has_length = request.has_header("Content-Length");
  if (has_coding) return !is_chunked(request) || has_length;
  return has_length &&
         (request.get_header_value_count("Content-Length") > 1 || !declared_length(request));
}

bool is_hex4(std::string_view text, std::size_t at) {
  return at + 4 <= text.size() && std::all_of(text.begin() + at, text.begin() + at + 4,
                                              [](char c) { return hex_value(c) >= 0; });
}

// The code unit of the escape "\uXXXX" at `at`, or -1 if there is none there.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u' || !is_hex4(text, at + 2))
    return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) unit = unit * 16 + hex_value(text[i]);
  return unit;
}

// JSON text with every escaped surrogate that has no partner replaced by "\ufffd"; the parser
// would refuse the whole text for one.
std::string with_lone_surrogates_replaced(std::string text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      in_string = !in_string;
      continue;
    }
    if (!in_string || text[i] != '\\') continue;
    int unit = escaped_unit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // the escaped character, whatever it is
      continue;
    }
    int next = escaped_unit(text, i + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;
      continue;
    }
    text.replace(i + 2, 4, "fffd");
    i += 5;
  }
  return text;
}

}  // namespace

BodyLimit json_body_limit() { return {json_body_bytes, "The request is too large."}; }

nlohmann::json read_json_object(Call& call) {
  const std::uint64_t limit = call.limit.bytes;
  std::string body;
  bool too_large = false;
  if (media_type(call.request) != "application/json")
    throw ApiError(415, "The request must be JSON.");
  if (call.content) {
    // A body found too large is read to its end and dropped, as finish_body does.
    bool complete = (*call.content)([&](const char* data, std::size_t length) {
      if (too_large || body.size() + length > limit) {
        too_large = true;
        return true;
      }
      body.append(data, length);
      return true;
    });
    call.body = complete ? Call::Body::read : Call::Body::cut_off;
  }
  if (too_large) throw ApiError(413, call.limit.refusal);
  auto parsed =
      nlohmann::json::parse(with_lone_surrogates_replaced(std::move(body)), nullptr, false);
  if (parsed.is_discarded()) throw ApiError(400, "The request is not valid JSON.");
  if (!parsed.is_object()) throw ApiError(400, "The request must be a JSON object.");
  return parsed;
}

void send_error(httplib::Response& response, int status, const std::string& sentence) {
  response.status = status;
  response.set_content(nlohmann::json{{"error", sentence}}.dump(), "application/json");
}

void send_closing_error(httplib::Response& response, int status, const std::string& sentence) {
  send_closing(response, status, nlohmann::json{{"error", sentence}}.dump());
}

std::optional<std::uint64_t> declared_length(const httplib::Request& request) {
  if (!request.has_header("Content-Length")) return std::nullopt;
  std::string text = request.get_header_value("Content-Length");
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t length = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (length > (largest - digit) / 10) return largest;
    length = length * 10 + digit;
  }
  return length;
}

std::optional<Refusal> body_refusal(const httplib::Request& request,
                                    const std::optional<BodyLimit>& route_limit, bool unsent) {
  // httplib would inflate it whatever its size, and the limits count only what is sent.
  if (request.has_header("Content-Encoding") &&
      lower_case(request.get_header_value("Content-Encoding")) != "identity")
    return Refusal{415, "The request must not be compressed."};
  if (has_ambiguous_length(request)) return Refusal{400, "The length of the request is not clear."};
  bool chunked = is_chunked(request);
  auto length = declared_length(request);
  if (!chunked && !length && reads_body_without_length(request.method))
    return Refusal{411, "The request must give its length."};
  if (!route_limit) {
    if (chunked || (length && *length > json_body_bytes))
      return Refusal{413, json_body_limit().refusal};
    if (length && *length > 0) return Refusal{400, "This address takes no request body."};
    return std::nullopt;
  }
  if (unsent && length && *length > route_limit->bytes) return Refusal{413, route_limit->refusal};
  return std::nullopt;
}

void Router::add(const std::string& method, const std::string& pattern, Access access,
                 Handler handler, BodyLimit limit) {
  routes_.push_back({method, split_path(pattern), access, std::move(handler), std::move(limit)});
}

void Router::install(httplib::Server& server, const std::string& prefix,
                     Authenticator authenticate) {
  prefix_ = prefix;
  authenticate_ = std::move(authenticate);
  const std::string pattern = prefix + ".*";
  server.Get(pattern, [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response, nullptr);
  });
  auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& content) {
    dispatch(request, response, &content);
  };
  server.Post(pattern, with_body);
  server.Patch(pattern, with_body);
}

std::optional<BodyLimit> Router::body_limit(const httplib::Request& request) const {
  if ((request.method != "POST" && request.method != "PATCH") || !request.path.starts_with(prefix_))
    return std::nullopt;
  auto segments = decoded_segments(request);
  std::vector<std::string> params;
  bool path_known = false;
  const Route* route = segments ? find(*segments, request.method, params, path_known) : nullptr;
  return route ? route->limit : json_body_limit();
}

const Router::Route* Router::find(const std::vector<std::string>& segments,
                                  const std::string& method, std::vector<std::string>& params,
                                  bool& path_known) const {
  path_known = false;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::vector<std::string> found;
    bool same = true;
    for (std::size_t i = 0; i < segments.size() && same; ++i) {
      if (route.segments[i].starts_with(':'))
        found.push_back(segments[i]);
      else
        same = route.segments[i] == segments[i];
    }
    if (!same) continue;
    path_known = true;
    if (route.method != method) continue;
    params = std::move(found);
    return &route;
  }
  return nullptr;
}

const Router::Route* Router::match(const std::vector<std::string>& segments,
                                   const std::string& method,
                                   std::vector<std::string>& params) const {
  bool path_known = false;
  if (const Route* route = find(segments, method, params, path_known)) return route;
  if (path_known) throw ApiError(405, "This address does not take that method.");
  throw ApiError(404, "There is nothing at this address.");
}

Reply Router::respond(Call& call) const {
  try {
    auto segments = decoded_segments(call.request);
    if (!segments) throw ApiError(400, "The address is not valid.");
    const Route* route = match(*segments, call.request.method, call.params);
    if (route->access == Access::tester) call.user_id = authenticate_(call.request);
    return route->handler(call);
  } catch (const ApiError& e) {
    return {e.status, {{"error", e.what()}}};
  } catch (const std::exception& e) {
    std::cerr << "korvane-service: " << call.request.method << ' ' << call.request.path << ": "
              << e.what() << std::endl;
    return {500, {{"error", "Something went wrong on our side. Try again."}}};
  }
}

void Router::dispatch(const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader* content) const {
  // A declared length above the route's limit is refused before anything else; the body is
  // then read and dropped (finish_body), never kept.
  auto limit = body_limit(request).value_or(json_body_limit());
  Call call{request, content, {}, {}, Call::Body::unread, limit};
  auto length = declared_length(request);
  Reply reply =
      length && *length > limit.bytes ? Reply{413, {{"error", limit.refusal}}} : respond(call);
  finish_body(call);
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (call.body == Call::Body::cut_off)
    return send_closing(response, reply.status, reply.body.dump());
  response.status = reply.status;
  if (reply.status != 204) response.set_content(reply.body.dump(), "application/json");
}

}  // namespace korvane::service
