#pragma once
// The team's read-only view of every project's tests, in the browser, behind the team key.
#include <httplib.h>

#include <string>

#include "context.h"

namespace korvane::service {

void serve_team_view(httplib::Server& server, const Context& context, const std::string& team_key);

}  // namespace korvane::service
