#pragma once

#include <webkit2/webkit2.h>

#include <vector>

#include "shell/activity_event.h"

namespace korvane::gtk {

// Starts keeping what the view's pages do: main-frame navigations, failed requests, and the
// console errors the site's web process extension relays, kept as long as the view lives and
// watched from outside the page: nothing is added to any of its script worlds.
void record_activity(WebKitWebView* view);

// What the view did since the previous call, oldest first; nothing for a view not recorded.
std::vector<ActivityEvent> take_activity(WebKitWebView* view);

}  // namespace korvane::gtk
