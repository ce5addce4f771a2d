#pragma once
// How often a log-in code may be asked for, so nobody can flood an address with mail, and how
// often one may be guessed. Every limit on starts is a client's, so nobody can use up another's
// share; guesses count against the codes they try, so nobody is ever held back by another's.
#include <string>
#include <vector>

#include "database.h"
#include "http_message.h"

namespace korvane::service {

struct LoginLimits {
  bool enabled = true;
  int per_address = 5;  // starts for one e-mail address from one client within the window
  int per_client = 20;  // starts from one client within the window
  int live_codes = 3;   // live codes of one e-mail address started from one client
  int wrong_tries = 5;  // wrong codes a code takes before it is void
};

// Records one log-in start for `email` from `client`, or throws ApiError 429 when the client has
// had its share in the last 15 minutes, for that address or for all; a refused start is not
// recorded. Call it inside a transaction, so the count and the check are one.
void count_login_start(Database& db, const LoginLimits& limits, const std::string& email,
                       const std::string& client);

// Voids the oldest codes of `email` started from `client` beyond the limit of live codes.
void keep_newest_codes(Database& db, const LoginLimits& limits, const std::string& email,
                       const std::string& client);

// Counts one wrong try against each live code of `email` started from `client`, and voids those
// that have had their share.
void count_wrong_try(Database& db, const LoginLimits& limits, const std::string& email,
                     const std::string& client);

// Removes what has expired from the log-in tables.
void sweep_login_tables(Database& db);

// The client a request counts for. When it came through one of `trusted_proxies`, that is the
// last address the proxy put in X-Forwarded-For: earlier ones are the client's own say. An IPv6
// client counts by its /64, which one machine usually holds whole; an IPv4 address mapped into
// IPv6 (a service listening on "::") counts as that IPv4 address.
std::string client_address(const Request& request, const std::vector<std::string>& trusted_proxies);

// `address` in the form limits count it by (above).
std::string client_key(const std::string& address);

}  // namespace korvane::service
