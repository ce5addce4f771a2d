#pragma once
// The service's pages outside the API (the team view, the demo site, uploaded files), each found
// by a pattern of its path.
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "http_message.h"

namespace korvane::service {

class Pages {
 public:
  using Handler = std::function<void(const Request& request, Response& response)>;

  // `pattern` must match the whole path; what it captures goes to Request::matches. A GET page
  // answers HEAD too.
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);

  // Answers the request from the first page that matches it; false if none does.
  bool serve(Request& request, Response& response) const;

 private:
  struct Page {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  std::vector<Page> pages_;
};

}  // namespace korvane::service
