#pragma once
// Log-in by e-mailed code, bearer tokens, and the tester's own profile.
#include "context.h"
#include "http.h"

namespace korvane::service {

void add_auth_routes(Router& router, const Context& context);

// The id of the user whose unexpired token the request carries; ApiError 401 otherwise.
std::string authenticate(const Context& context, const Request& request);

// A code whose mail never left works for nobody.
void forget_undelivered_code(Database& db, const CodeMail& mail);

}  // namespace korvane::service
