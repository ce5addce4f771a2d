#pragma once
// The JSON API's plumbing: errors as sentences, routes matched on decoded path segments.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http_message.h"

namespace korvane::service {

// A failure the tester sees: its status and one sentence for the `error` field.
struct ApiError : std::runtime_error {
  ApiError(int status, const std::string& sentence)
      : std::runtime_error(sentence), status(status) {}
  int status;
};

// The largest body a route takes, and the sentence that refuses a larger one.
struct BodyLimit {
  std::uint64_t bytes;
  std::string refusal;
};

// JSON bodies: every route's limit unless it names another.
inline constexpr std::uint64_t json_body_bytes = 1 << 20;
BodyLimit json_body_limit();

// A body left unread, or read only in part, the server reads on for a while and drops, and the
// connection ends unless the body ends meanwhile: a handler just stops reading what it refuses.
struct Call {
  const Request& request;
  BodyReader* content;                  // null on GET and HEAD
  std::vector<std::string> params;      // decoded path segments, in the order of the pattern
  std::string user_id;                  // the tester the bearer token names; empty if public
  BodyLimit limit = json_body_limit();  // the route's
};

struct Reply {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  Reply(int status = 200, nlohmann::json body = nullptr, Headers headers = {})
      : status(status), body(std::move(body)), headers(std::move(headers)) {}
  int status;
  nlohmann::json body;  // none with 204
  Headers headers;
};

// The request body as a JSON object, read up to the route's limit. A lone surrogate escaped in a
// string (a browser's JSON.stringify writes one for half an emoji cut off) reads as U+FFFD.
nlohmann::json read_json_object(Call& call);

// Writes an error reply in the API's one shape.
void send_error(Response& response, int status, const std::string& sentence);

// The same, and the connection ends once the reply is out: what is left of the request body is
// never read, and never taken for the next request.
void send_closing_error(Response& response, int status, const std::string& sentence);

// The length the request declares; a number too large for 64 bits counts as the largest.
std::optional<std::uint64_t> declared_length(const Request& request);

struct Refusal {
  int status;
  std::string sentence;
};

// A refusal of the request's body judged by its head alone, or nothing. `route_limit` is the
// limit of the route that streams the body; without one, no body is taken.
std::optional<Refusal> body_refusal(const Request& request,
                                    const std::optional<BodyLimit>& route_limit);

class Router {
 public:
  using Handler = std::function<Reply(Call&)>;
  // Resolves the bearer token of a request to its user id; throws ApiError 401 otherwise.
  using Authenticator = std::function<std::string(const Request&)>;
  enum class Access { anyone, tester };

  // `pattern` is a path such as "/v1/projects/:slug/flows"; each ':' segment becomes a param.
  void add(const std::string& method, const std::string& pattern, Access access, Handler handler,
           BodyLimit limit = json_body_limit());

  // Serves every path under `prefix` from the routes added so far.
  void install(const std::string& prefix, Authenticator authenticate);

  // Whether the request is the router's: GET, HEAD, POST or PATCH under its prefix.
  bool takes(const Request& request) const;

  // The body limit of the route a request goes to (the JSON limit for an unknown path or
  // method), or nothing if the router does not take the request's body; it takes those of POST
  // and PATCH under its prefix, and streams them to the route.
  std::optional<BodyLimit> body_limit(const Request& request) const;

  // Answers a request the router takes; `content` is null for one without a body.
  void dispatch(const Request& request, BodyReader* content, Response& response) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Access access;
    Handler handler;
    BodyLimit limit;
  };

  // The route for the path and method, or null; `path_known` tells whether another method
  // would have matched.
  const Route* find(const std::vector<std::string>& segments, const std::string& method,
                    std::vector<std::string>& params, bool& path_known) const;
  // The route for the path and method; ApiError 404 or 405 if there is none.
  const Route* match(const std::vector<std::string>& segments, const std::string& method,
                     std::vector<std::string>& params) const;
  Reply respond(Call& call) const;

  std::vector<Route> routes_;
  std::string prefix_;
  Authenticator authenticate_;
};

}  // namespace korvane::service
