#include "cors.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "http.h"

namespace korvane::service {
namespace {

bool is_port(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_loopback_http(std::string_view origin) {
  constexpr std::array hosts = {"http://127.0.0.1", "http://localhost", "http://[::1]"};
  for (std::string_view host : hosts) {
    if (!origin.starts_with(host)) continue;
    auto rest = origin.substr(host.size());
    if (rest.empty() || (rest.front() == ':' && is_port(rest.substr(1)))) return true;
  }
  return false;
}

bool is_app_origin(std::string_view origin) {
  constexpr std::string_view scheme = "korvane://";
  return origin.starts_with(scheme) && origin.size() > scheme.size() &&
         origin.find('/', scheme.size()) == std::string_view::npos;
}

}  // namespace

CorsPolicy::CorsPolicy(std::vector<std::string> extra_origins)
    : extra_origins_(std::move(extra_origins)) {}

bool CorsPolicy::allows(std::string_view origin) const {
  return is_app_origin(origin) || is_loopback_http(origin) ||
         std::find(extra_origins_.begin(), extra_origins_.end(), origin) != extra_origins_.end();
}

bool CorsPolicy::answer_preflight(const httplib::Request& request,
                                  httplib::Response& response) const {
  if (request.method != "OPTIONS") return false;
  std::string origin = request.get_header_value("Origin");
  if (!allows(origin)) {
    send_error(response, 403, "This origin may not use the service.");
    return true;
  }
  response.status = 204;
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH");
  response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
  response.set_header("Access-Control-Max-Age", "600");
  response.set_header("Vary", "Origin");
  return true;
}

void CorsPolicy::mark_readable(const httplib::Request& request, httplib::Response& response) const {
  std::string origin = request.get_header_value("Origin");
  if (request.method == "OPTIONS" || !allows(origin)) return;
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Vary", "Origin");
}

}  // namespace korvane::service
