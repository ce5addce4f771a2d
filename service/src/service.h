#pragma once
// The whole service on one HTTP server: the JSON API, uploads, CORS, demo site and team view.
#include <httplib.h>

#include <string>

#include "context.h"
#include "cors.h"
#include "http.h"

namespace korvane::service {

class Service {
 public:
  Service(Context context, CorsPolicy cors, std::string team_key);

  // Registers everything on `server`; the service must outlive it.
  void install(httplib::Server& server);

 private:
  Context context_;
  CorsPolicy cors_;
  std::string team_key_;
  Router router_;
};

}  // namespace korvane::service
