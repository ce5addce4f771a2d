#pragma once
// The JSON API's plumbing: errors as sentences, routes matched on decoded path segments.
#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::service {

// A failure the tester sees: its status and one sentence for the `error` field.
struct ApiError : std::runtime_error {
  ApiError(int status, const std::string& sentence)
      : std::runtime_error(sentence), status(status) {}
  int status;
};

struct Call {
  const httplib::Request& request;
  const httplib::ContentReader* content;  // null on GET
  std::vector<std::string> params;        // decoded path segments, in the order of the pattern
  std::string user_id;                    // the tester the bearer token names; empty if public
  enum class Body { unread, read, cut_off } body = Body::unread;
};

struct Reply {
  int status = 200;
  nlohmann::json body;
};

// The request body as a JSON object, read up to `limit` bytes.
nlohmann::json read_json_object(Call& call, std::size_t limit = 1 << 20);

// Writes an error reply in the API's one shape.
void send_error(httplib::Response& response, int status, const std::string& sentence);

class Router {
 public:
  using Handler = std::function<Reply(Call&)>;
  // Resolves the bearer token of a request to its user id; throws ApiError 401 otherwise.
  using Authenticator = std::function<std::string(const httplib::Request&)>;
  enum class Access { anyone, tester };

  // `pattern` is a path such as "/v1/projects/:slug/flows"; each ':' segment becomes a param.
  void add(const std::string& method, const std::string& pattern, Access access, Handler handler);

  // Serves every path under `prefix` from the routes added so far.
  void install(httplib::Server& server, const std::string& prefix, Authenticator authenticate);

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Access access;
    Handler handler;
  };

  // The route for the path and method; ApiError 404 or 405 if there is none.
  const Route* match(const std::vector<std::string>& segments, const std::string& method,
                     std::vector<std::string>& params) const;
  Reply respond(Call& call) const;
  void dispatch(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader* content) const;

  std::vector<Route> routes_;
  Authenticator authenticate_;
};

}  // namespace korvane::service
