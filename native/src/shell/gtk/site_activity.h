#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/activity_event.h"

namespace korvane::gtk {

// Starts keeping what the view's pages do: main-frame navigations, failed requests, and the
// console errors and tester's actions the site's web process extension relays. The record lives
// as long as the view and is watched from outside the page: nothing is added to its script world.
void record_activity(WebKitWebView* view);

// The view's page crashed; `text` says what became of it.
void note_crash(WebKitWebView* view, std::string text);

// What the view did since the previous call, oldest first; nothing for a view not recorded.
std::vector<ActivityEvent> take_activity(WebKitWebView* view);

}  // namespace korvane::gtk
