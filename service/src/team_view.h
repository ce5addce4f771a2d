#pragma once
// The team's read-only view of every project's tests, in the browser, behind the team key.
#include <map>
#include <string>
#include <string_view>

#include "context.h"
#include "pages.h"

namespace korvane::service {

// The view's style and script (service/team-view), keyed by file name.
const std::map<std::string, std::string_view>& team_view_files();

void serve_team_view(Pages& pages, const Context& context, const std::string& team_key);

}  // namespace korvane::service
