#pragma once
// How often a log-in code may be asked for, so nobody can flood an address with mail, and how
// often a client may guess one. Every limit is a client's: nobody can use up another's share.
#include <httplib.h>

#include <string>
#include <vector>

#include "database.h"

namespace korvane::service {

struct LoginLimits {
  bool enabled = true;
  int per_address = 5;  // starts for one e-mail address from one client within the window
  int per_client = 20;  // starts from one client address within the window
  int wrong_codes = 5;  // wrong codes from one client address within the window
};

// Records one log-in start for `email` from `client`, or throws ApiError 429 when the client has
// had its share in the last 15 minutes, for that address or for all; a refused start is not
// recorded. Call it inside a transaction, so the count and the check are one.
void count_login_start(Database& db, const LoginLimits& limits, const std::string& email,
                       const std::string& client);

// Throws ApiError 429 when `client` has sent its share of wrong codes in the last 15 minutes.
void check_wrong_codes(Database& db, const LoginLimits& limits, const std::string& client);
void count_wrong_code(Database& db, const LoginLimits& limits, const std::string& client);

// The address the request came from. When it came through one of `trusted_proxies`, that is the
// last address the proxy put in X-Forwarded-For: earlier ones are the client's own say.
std::string client_address(const httplib::Request& request,
                           const std::vector<std::string>& trusted_proxies);

}  // namespace korvane::service
