/*
 * Decides cross-origin access by exact string match against the app origin and the configured
 * list; answer_preflight ends OPTIONS requests, and mark_readable tags the replies to all others.
 */
#include "cors.h"

#include <algorithm>

#include "http.h"

namespace korvane::service {
namespace {

// The tester page's own origin in the app.
constexpr std::string_view app_origin = "korvane://app";

}  // namespace

CorsPolicy::CorsPolicy(std::vector<std::string> extra_origins)
    : extra_origins_(std::move(extra_origins)) {}

bool CorsPolicy::allows(std::string_view origin) const {
  return origin == app_origin ||
         std::find(extra_origins_.begin(), extra_origins_.end(), origin) != extra_origins_.end();
}

bool CorsPolicy::answer_preflight(const Request& request, Response& response) const {
  if (request.method != "OPTIONS") return false;
  std::string origin = request.get_header_value("Origin");
  // A refused preflight still returns true, so the caller sends the 403 instead of routing the
  // request on.
  if (!allows(origin)) {
    send_error(response, 403, "This origin may not use the service.");
    return true;
  }
  response.status = 204;
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH");
  response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
  // Browsers may reuse this preflight answer for 600 seconds.
  response.set_header("Access-Control-Max-Age", "600");
  // The allowed origin is echoed per request, so caches must key replies on Origin.
  response.set_header("Vary", "Origin");
  return true;
}

void CorsPolicy::mark_readable(const Request& request, Response& response) const {
  std::string origin = request.get_header_value("Origin");
  // OPTIONS replies already got their headers from answer_preflight.
  if (request.method == "OPTIONS" || !allows(origin)) return;
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Vary", "Origin");
}

}  // namespace korvane::service
