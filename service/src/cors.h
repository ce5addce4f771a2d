#pragma once
// Cross-origin access for the tester page, which is never served from the service's origin.
#include <string>
#include <string_view>
#include <vector>

#include "http_message.h"

namespace korvane::service {

class CorsPolicy {
 public:
  // Allows the app's own origin and each of `extra_origins`, exactly.
  explicit CorsPolicy(std::vector<std::string> extra_origins);

  bool allows(std::string_view origin) const;

  // Answers a preflight (OPTIONS); false, leaving `response` alone, for any other request.
  bool answer_preflight(const Request& request, Response& response) const;
  // Marks a reply to an allowed origin as readable by it.
  void mark_readable(const Request& request, Response& response) const;

 private:
  std::vector<std::string> extra_origins_;
};

}  // namespace korvane::service
