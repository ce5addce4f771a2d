#pragma once
// A small shop to test against, compiled in, so the demo works without a network.
#include <map>
#include <string>
#include <string_view>

#include "pages.h"

namespace korvane::service {

// Every file of the site, keyed by its path below the site's root.
const std::map<std::string, std::string_view>& demo_site_files();

// Serves the site under /demo/.
void serve_demo_site(Pages& pages);

}  // namespace korvane::service
