#pragma once

#include <webkit2/webkit-web-extension.h>

namespace korvane::gtk {

// Records, in the site's web process, the clicks, typing, choices, submissions and key presses
// the tester makes in the site's pages, from a script world of its own that the site's scripts
// cannot reach, and sends each to the view as one tester_action_message.
void record_tester_actions(WebKitWebExtension* extension);

}  // namespace korvane::gtk
