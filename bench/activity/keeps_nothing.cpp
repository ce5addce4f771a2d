// Stands in for the backend's shell/gtk/site_activity.cpp in the reference build: the site
// window's activity is neither watched nor kept.
#include "shell/gtk/site_activity.h"

namespace korvane::gtk {

void record_activity(WebKitWebView*) {}

void note_crash(WebKitWebView*, std::string) {}

std::vector<ActivityEvent> take_activity(WebKitWebView*) { return {}; }

}  // namespace korvane::gtk
