#include "service.h"

#include <iostream>

#include "auth.h"
#include "demo_site.h"
#include "manual_tests.h"
#include "team_view.h"
#include "uploads.h"

namespace korvane::service {

Service::Service(Context context, CorsPolicy cors, std::string team_key)
    : context_(std::move(context)), cors_(std::move(cors)), team_key_(std::move(team_key)) {
  add_auth_routes(router_, context_);
  add_manual_test_routes(router_, context_);
  add_upload_routes(router_, context_);
}

void Service::install(httplib::Server& server) {
  // Browsers keep idle connections open, each holding a worker; a small pool would leave the
  // next request waiting for a keep-alive time-out.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_max_count(1000);
  // Room for the multipart framing around the largest file.
  server.set_payload_max_length(context_.max_upload_bytes + (1 << 20));
  cors_.install(server);
  router_.install(server, "/v1/", [this](const httplib::Request& request) {
    return authenticate(context_, request);
  });
  serve_uploaded_files(server, context_);
  serve_demo_site(server);
  serve_team_view(server, context_, team_key_);
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/team/");
  });
  // Failures that never reached a route (unknown paths, oversized bodies) keep the API's shape.
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    const char* sentence = response.status == 413   ? "The request is too large."
                           : response.status == 404 ? "There is nothing at this address."
                                                    : "The request could not be handled.";
    send_error(response, response.status, sentence);
  });
  server.set_exception_handler(
      [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          std::cerr << "korvane-service: " << request.method << ' ' << request.path << ": "
                    << e.what() << std::endl;
        } catch (...) {
          std::cerr << "korvane-service: " << request.method << ' ' << request.path
                    << ": an unknown failure" << std::endl;
        }
        send_error(response, 500, "Something went wrong on our side. Try again.");
      });
}

}  // namespace korvane::service
