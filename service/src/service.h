#pragma once
// The whole service on one HTTP server: the JSON API, uploads, CORS, demo site and team view.
#include <string>

#include "context.h"
#include "cors.h"
#include "http.h"
#include "pages.h"
#include "server.h"

namespace korvane::service {

class Service {
 public:
  Service(Context context, CorsPolicy cors, std::string team_key);

  // What the server asks of the service; the service must outlive the server.
  Application application();

 private:
  // Refuses a body from the head alone (body_refusal), and ends the connection after the reply.
  bool refuses(const Request& request, Response& refusal) const;
  void respond(Request& request, BodyReader& body, Response& response) const;
  void route(Request& request, BodyReader& body, Response& response) const;

  Context context_;
  CorsPolicy cors_;
  std::string team_key_;
  Router router_;
  Pages pages_;
};

}  // namespace korvane::service
