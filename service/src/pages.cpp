/*
 * Keeps pages in the order they were added and answers each request from the first one whose
 * method and whole-path pattern match, handing its captures to the handler.
 */
#include "pages.h"

namespace korvane::service {

void Pages::get(const std::string& pattern, Handler handler) {
  pages_.push_back({"GET", std::regex(pattern), std::move(handler)});
}

void Pages::post(const std::string& pattern, Handler handler) {
  pages_.push_back({"POST", std::regex(pattern), std::move(handler)});
}

bool Pages::serve(Request& request, Response& response) const {
  // HEAD is looked up as GET, so every GET page answers it too.
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  for (const auto& page : pages_) {
    std::smatch found;
    if (page.method != method || !std::regex_match(request.path, found, page.pattern)) continue;
    request.matches.assign(found.begin(), found.end());
    page.handler(request, response);
    return true;
  }
  return false;
}

}  // namespace korvane::service
