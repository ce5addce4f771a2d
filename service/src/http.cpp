/*
 * Routes the JSON API's requests. The raw target is split into path segments, and each segment is
 * percent-decoded, so that an encoded '/' stays inside its segment. The segments are then matched
 * against the patterns added to the router, where each ':' segment captures a param. Before any
 * body is read, body_refusal judges the head alone, and body_limit finds the limit through the
 * same route lookup that respond later uses. dispatch builds a Call. respond matches the route,
 * authenticates it if it is a tester route, and runs its handler. An ApiError becomes its own
 * status and sentence; any other std::exception is logged and answered with 500.
 */
#include "http.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <optional>

#include "fields.h"

namespace korvane::service {
namespace {

// Starts past the first character, taken to be the leading '/'. "/v1/a" gives "v1" and "a". A
// trailing slash gives an empty last segment, so "/v1/a/" has three segments and matches no
// two-segment pattern. An empty path gives no segments at all.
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

// The path of the request target exactly as sent, so that an encoded '/' stays inside its
// segment.
std::string_view raw_path(const Request& request) {
  std::string_view target = request.target;
  return target.substr(0, target.find('?'));
}

// Any segment with a '%' not followed by two hex digits makes the whole path invalid.
std::optional<std::vector<std::string>> decoded_segments(const Request& request) {
  std::vector<std::string> segments;
  for (const auto& raw : split_path(raw_path(request))) {
    auto decoded = percent_decode(raw);
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
  }
  return segments;
}

std::string lower_case(std::string text) {
  // Each char is passed as unsigned char, because tolower is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool is_chunked(const Request& request) {
  // Only the first Transfer-Encoding value is read, and it must be exactly "chunked" in some case.
  // "gzip, chunked" is therefore not chunked here, and has_ambiguous_length refuses it.
  return lower_case(request.get_header_value("Transfer-Encoding")) == "chunked";
}

// The media type of the body, without parameters such as charset.
std::string media_type(const Request& request) {
  std::string type = request.get_header_value("Content-Type");
  // "Application/JSON; charset=utf-8" gives "application/json".
  return lower_case(trimmed(type.substr(0, type.find(';'))));
}

// Methods whose body, given no length, would run to the end of the connection: a proxy in front
// may read it otherwise.
bool reads_body_without_length(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "PRI";
}

// A request's length given two ways, or in a form a proxy in front may read differently, would
// leave part of its body to be taken for the next request.
bool has_ambiguous_length(const Request& request) {
  bool has_coding = request.has_header("Transfer-Encoding");
  bool has_length = request.has_header("Content-Length");
  // Any coding other than plain chunked counts as ambiguous, and so does chunked sent together
  // with a Content-Length.
  if (has_coding) return !is_chunked(request) || has_length;
  return has_length &&
         (request.get_header_value_count("Content-Length") > 1 || !declared_length(request));
}

bool is_hex4(std::string_view text, std::size_t at) {
  // The bounds are checked before any character is read.
  return at + 4 <= text.size() && std::all_of(text.begin() + at, text.begin() + at + 4,
                                              [](char c) { return hex_digit_value(c) >= 0; });
}

// The code unit of the escape "\uXXXX" at `at`, or -1 if there is none there.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u' || !is_hex4(text, at + 2))
    return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) unit = unit * 16 + hex_digit_value(text[i]);
  return unit;
}

// JSON text with every escaped surrogate that has no partner replaced by "\ufffd"; the parser
// would refuse the whole text for one.
std::string with_lone_surrogates_replaced(std::string text) {
  bool in_string = false;
  // The quotes toggle in_string. An escaped quote never toggles it, because the backslash branch
  // always steps past the character that follows.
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
      // The escaped pair spans twelve characters, from i to i + 11, and the loop's ++i steps past
      // the last one.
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
  // Checked before anything is read, so a body that is not JSON is never read.
  if (media_type(call.request) != "application/json")
    throw ApiError(415, "The request must be JSON.");
  if (call.content) {
    call.content->read([&](const char* data, std::size_t length) {
      // Reading stops at the chunk that would cross the limit. With a limit of 1048576, a body of
      // 1048577 bytes is refused even though only part of it was kept.
      too_large = body.size() + length > limit;
      if (!too_large) body.append(data, length);
      return !too_large;
    });
  }
  if (too_large) throw ApiError(413, call.limit.refusal);
  // A request with no content leaves the body empty, and an empty body fails to parse, giving 400.
  // Parsing without exceptions returns a discarded value instead of throwing.
  auto parsed =
      nlohmann::json::parse(with_lone_surrogates_replaced(std::move(body)), nullptr, false);
  if (parsed.is_discarded()) throw ApiError(400, "The request is not valid JSON.");
  if (!parsed.is_object()) throw ApiError(400, "The request must be a JSON object.");
  return parsed;
}

void send_error(Response& response, int status, const std::string& sentence) {
  response.status = status;
  response.set_content(nlohmann::json{{"error", sentence}}.dump(), "application/json");
}

void send_closing_error(Response& response, int status, const std::string& sentence) {
  send_error(response, status, sentence);
  response.set_header("Connection", "close");
}

std::optional<std::uint64_t> declared_length(const Request& request) {
  if (!request.has_header("Content-Length")) return std::nullopt;
  std::string text = request.get_header_value("Content-Length");
  // Only digits are allowed, so "", "-1" and "+5" give no length at all.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t length = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The bound is checked before multiplying, so the value saturates instead of wrapping.
    // "18446744073709551615" still fits exactly, while "18446744073709551616" returns the largest
    // value.
    if (length > (largest - digit) / 10) return largest;
    length = length * 10 + digit;
  }
  return length;
}

std::optional<Refusal> body_refusal(const Request& request,
                                    const std::optional<BodyLimit>& route_limit) {
  // The limits count only what is sent: 2.5 KB of Brotli hold 3 GiB.
  if (request.has_header("Content-Encoding") &&
      lower_case(request.get_header_value("Content-Encoding")) != "identity")
    return Refusal{415, "The request must not be compressed."};
  if (has_ambiguous_length(request)) return Refusal{400, "The length of the request is not clear."};
  bool chunked = is_chunked(request);
  auto length = declared_length(request);
  // Neither chunked nor a declared length, on a method that would read to the end of the
  // connection.
  if (!chunked && !length && reads_body_without_length(request.method))
    return Refusal{411, "The request must give its length."};
  // A route that takes no body still accepts Content-Length: 0 and a request with no length at
  // all.
  if (!route_limit) {
    if (chunked || (length && *length > json_body_bytes))
      return Refusal{413, json_body_limit().refusal};
    if (length && *length > 0) return Refusal{400, "This address takes no request body."};
    return std::nullopt;
  }
  // A chunked body passes at this point, because its size is only known as it is read.
  if (length && *length > route_limit->bytes) return Refusal{413, route_limit->refusal};
  return std::nullopt;
}

void Router::add(const std::string& method, const std::string& pattern, Access access,
                 Handler handler, BodyLimit limit) {
  // The pattern is split as paths are, but it is never decoded; its segments are compared to
  // decoded ones.
  routes_.push_back({method, split_path(pattern), access, std::move(handler), std::move(limit)});
}

void Router::install(const std::string& prefix, Authenticator authenticate) {
  prefix_ = prefix;
  authenticate_ = std::move(authenticate);
}

bool Router::takes(const Request& request) const {
  const auto& method = request.method;
  // The test is made on request.path, which is the decoded path.
  return request.path.starts_with(prefix_) &&
         (method == "GET" || method == "HEAD" || method == "POST" || method == "PATCH");
}

std::optional<BodyLimit> Router::body_limit(const Request& request) const {
  if ((request.method != "POST" && request.method != "PATCH") || !request.path.starts_with(prefix_))
    return std::nullopt;
  // When the path cannot be decoded, or no route takes it, the JSON limit still applies. The 400,
  // 404 or 405 comes later, from respond.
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
  // Routes are tried in the order they were added, and the first one with both the same path and
  // the same method wins. "/v1/projects/a%2Fb/flows" matches "/v1/projects/:slug/flows" with the
  // param "a/b".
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
    // Set as soon as the path matches, even when the method does not, so that match can answer 405
    // instead of 404.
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
    // Authentication comes after matching, so an unknown address gets 404 before any 401.
    if (route->access == Access::tester) call.user_id = authenticate_(call.request);
    return route->handler(call);
  } catch (const ApiError& e) {
    return {e.status, {{"error", e.what()}}};
  } catch (const std::exception& e) {
    // Only the log shows the exception's text; the client gets a fixed sentence.
    std::cerr << "korvane-service: " << call.request.method << ' ' << call.request.path << ": "
              << e.what() << std::endl;
    return {500, {{"error", "Something went wrong on our side. Try again."}}};
  }
}

void Router::dispatch(const Request& request, BodyReader* content, Response& response) const {
  bool has_body = request.method == "POST" || request.method == "PATCH";
  // The body reader is passed on only for POST and PATCH. GET and HEAD fall back to the JSON
  // limit, which is never used because they read no body.
  Call call{request,
            has_body ? content : nullptr,
            {},
            {},
            body_limit(request).value_or(json_body_limit())};
  Reply reply = respond(call);
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  response.status = reply.status;
  // set_content replaces Content-Type, so any Content-Type in the reply's headers gives way to
  // application/json. A 204 keeps its empty body.
  if (reply.status != 204) response.set_content(reply.body.dump(), "application/json");
}

}  // namespace korvane::service
