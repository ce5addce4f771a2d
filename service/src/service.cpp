#include "service.h"

#include <iostream>
#include <utility>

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
bool few_ranges_in_order(const Ranges& ranges) {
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
void keep_ranges_only_for_files(Request& request) {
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
  router_.install("/v1/",
                  [this](const Request& request) { return authenticate(context_, request); });
  serve_uploaded_files(pages_, context_);
  serve_demo_site(pages_);
  serve_team_view(pages_, context_, team_key_);
  pages_.get("/", [](const Request&, Response& response) { response.set_redirect("/team/"); });
}

Application Service::application() {
  return {
      [this](const Request& request, Response& refusal) { return refuses(request, refusal); },
      [this](const Request& request) {
        return router_.body_limit(request).value_or(json_body_limit()).bytes;
      },
      [this](Request& request, BodyReader& body, Response& response) {
        respond(request, body, response);
      },
  };
}

bool Service::refuses(const Request& request, Response& refusal) const {
  auto found = body_refusal(request, router_.body_limit(request));
  if (!found) return false;
  send_closing_error(refusal, found->status, found->sentence);
  cors_.mark_readable(request, refusal);
  return true;
}

void Service::respond(Request& request, BodyReader& body, Response& response) const {
  keep_ranges_only_for_files(request);
  try {
    if (!cors_.answer_preflight(request, response)) route(request, body, response);
  } catch (const std::exception& e) {
    std::cerr << "korvane-service: " << request.method << ' ' << request.path << ": " << e.what()
              << std::endl;
    response.headers.clear();
    send_error(response, 500, "Something went wrong on our side. Try again.");
  }
  cors_.mark_readable(request, response);
}

void Service::route(Request& request, BodyReader& body, Response& response) const {
  if (router_.takes(request)) return router_.dispatch(request, &body, response);
  // An unknown path keeps the API's shape.
  if (!pages_.serve(request, response))
    send_closing_error(response, 404, "There is nothing at this address.");
}

}  // namespace korvane::service
