#pragma once
// Cross-origin access for the tester page, which is never served from the service's origin.
#include <httplib.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvane::service {

class CorsPolicy {
 public:
  // Allows the app's own scheme, loopback HTTP origins, and each of `extra_origins` exactly.
  explicit CorsPolicy(std::vector<std::string> extra_origins);

  bool allows(std::string_view origin) const;

  // Answers preflights and marks every reply to an allowed origin as readable by it.
  void install(httplib::Server& server) const;

 private:
  std::vector<std::string> extra_origins_;
};

}  // namespace korvane::service
