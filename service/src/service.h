#pragma once
// The whole service on one HTTP server: the JSON API, uploads, CORS, demo site and team view.
#include <httplib.h>

#include <string>

#include "context.h"
#include "cors.h"
#include "front_door.h"
#include "http.h"

namespace korvane::service {

class Service {
 public:
  Service(Context context, CorsPolicy cors, std::string team_key);

  // Registers everything on `server`; the service must outlive it.
  void install(FrontDoor& server);

 private:
  // Refuses a body from the head alone (body_refusal), and ends the connection after the reply.
  // The router refuses the rest itself, and reads their bodies to the end so that the client
  // hears it.
  bool refuse_body(const httplib::Request& request, httplib::Response& response, bool unsent) const;

  Context context_;
  CorsPolicy cors_;
  std::string team_key_;
  Router router_;
};

}  // namespace korvane::service
