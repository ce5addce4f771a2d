#include "http.h"

#include <iostream>
#include <optional>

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

// A refusal that comes before the body is read still reads it: an unread body would be taken
// for the next request on the connection, and a browser still sending it would see the
// connection reset instead of the reply.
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

}  // namespace

nlohmann::json read_json_object(Call& call, std::size_t limit) {
  std::string body;
  bool too_large = false;
  if (call.request.is_multipart_form_data()) throw ApiError(400, "The request must be JSON.");
  if (call.content) {
    bool complete = (*call.content)([&](const char* data, std::size_t length) {
      if (body.size() + length > limit) {
        too_large = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    call.body = complete ? Call::Body::read : Call::Body::cut_off;
  }
  if (too_large) throw ApiError(413, "The request is too large.");
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) throw ApiError(400, "The request is not valid JSON.");
  if (!parsed.is_object()) throw ApiError(400, "The request must be a JSON object.");
  return parsed;
}

void send_error(httplib::Response& response, int status, const std::string& sentence) {
  response.status = status;
  response.set_content(nlohmann::json{{"error", sentence}}.dump(), "application/json");
}

void Router::add(const std::string& method, const std::string& pattern, Access access,
                 Handler handler) {
  routes_.push_back({method, split_path(pattern), access, std::move(handler)});
}

void Router::install(httplib::Server& server, const std::string& prefix,
                     Authenticator authenticate) {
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

const Router::Route* Router::match(const std::vector<std::string>& segments,
                                   const std::string& method,
                                   std::vector<std::string>& params) const {
  bool path_known = false;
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
  if (path_known) throw ApiError(405, "This address does not take that method.");
  throw ApiError(404, "There is nothing at this address.");
}

Reply Router::respond(Call& call) const {
  try {
    std::vector<std::string> segments;
    for (const auto& raw : split_path(raw_path(call.request))) {
      auto decoded = percent_decode(raw);
      if (!decoded) throw ApiError(400, "The address is not valid.");
      segments.push_back(std::move(*decoded));
    }
    const Route* route = match(segments, call.request.method, call.params);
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
  Call call{request, content, {}, {}};
  Reply reply = respond(call);
  finish_body(call);
  response.status = reply.status;
  response.set_content(reply.body.dump(), "application/json");
  if (call.body == Call::Body::cut_off) response.set_header("Connection", "close");
}

}  // namespace korvane::service
