#include "service.h"

#include <iostream>

#include "auth.h"
#include "demo_site.h"
#include "manual_tests.h"
#include "resumable_uploads.h"
#include "team_view.h"
#include "uploads.h"

namespace korvane::service {
namespace {

constexpr std::size_t most_ranges = 4;

// Several ranges must come in order without overlapping, each with both ends; a single one may be
// open at either end.
bool few_ranges_in_order(const httplib::Ranges& ranges) {
  if (ranges.size() > most_ranges) return false;
  if (ranges.size() < 2) return true;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    auto [first, last] = ranges[i];
    if (first < 0 || last < first || (i > 0 && first <= ranges[i - 1].second)) return false;
  }
  return true;
}

// Ranges are for players of uploaded movies. Anywhere else, or many and overlapping, they would
// only make one small request's reply many times larger, built in memory; such a Range header is
// ignored and the whole reply sent.
void keep_ranges_only_for_files(httplib::Request& request) {
  if (!request.path.starts_with("/files/") || !few_ranges_in_order(request.ranges))
    request.ranges.clear();
}

}  // namespace

Service::Service(Context context, CorsPolicy cors, std::string team_key)
    : context_(std::move(context)), cors_(std::move(cors)), team_key_(std::move(team_key)) {
  add_auth_routes(router_, context_);
  add_manual_test_routes(router_, context_);
  add_upload_routes(router_, context_);
  add_resumable_upload_routes(router_, context_);
}

bool Service::refuse_body(const httplib::Request& request, httplib::Response& response,
                          bool unsent) const {
  auto refusal = body_refusal(request, router_.body_limit(request), unsent);
  if (!refusal) return false;
  send_closing_error(response, refusal->status, refusal->sentence);
  return true;
}

void Service::install(FrontDoor& server) {
  server.set_keep_alive_max_count(1000);
  server.set_head_handler(keep_ranges_only_for_files);
  // httplib's own limit, behind the router's: the largest body any route takes. A longer one it
  // would read through and drop without a word to the route.
  server.set_payload_max_length(context_.max_upload_bytes + upload_framing_bytes);
  // A client that asks for "100 Continue" first (curl does for a large body) hears a refusal
  // before it sends any of the body.
  server.set_expect_100_continue_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        return refuse_body(request, response, true) ? response.status : 100;
      });
  server.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        bool handled =
            refuse_body(request, response, false) || cors_.answer_preflight(request, response);
        return handled ? httplib::Server::HandlerResponse::Handled
                       : httplib::Server::HandlerResponse::Unhandled;
      });
  server.set_post_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        cors_.mark_readable(request, response);
        if (response.get_header_value("Connection") != "close") return;
        end_connection_after_reply();
        // httplib adds its keep-alive terms even to a reply that ends the connection.
        response.headers.erase("Keep-Alive");
      });
  router_.install(server, "/v1/", [this](const httplib::Request& request) {
    return authenticate(context_, request);
  });
  serve_uploaded_files(server, context_);
  serve_demo_site(server);
  serve_team_view(server, context_, team_key_);
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/team/");
  });
  // Failures that never reached a route (unknown paths, bad requests) keep the API's shape. The
  // body of such a request may be left unread, so the connection ends.
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.has_header("Content-Type")) return;
    const char* sentence = response.status == 413   ? "The request is too large."
                           : response.status == 404 ? "There is nothing at this address."
                                                    : "The request could not be handled.";
    send_closing_error(response, response.status, sentence);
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
