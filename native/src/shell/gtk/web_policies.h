#pragma once

#include <webkit2/webkit2.h>

namespace korvane::gtk {

// Nothing a page asks of the desktop goes through on its own word.

// Every download of the context's pages is called off before it has a file: a page cannot
// write into the tester's folders, nor have WebKit replace or delete a file already there.
void refuse_downloads(WebKitWebContext* context);

// The site may ask for notifications, the camera, the microphone, the location and the like:
// each request is denied. A new window is never opened; one the tester asked for (a click on a
// link to a new tab, or a window the site opens in answer to a click) shows its page in this
// window, where screenshots, the recording and the activity record follow the journey.
void deny_desktop_requests(WebKitWebView* site_view);

// The main window shows the tester page and nothing else: a navigation anywhere outside the
// app's own pages (a dropped link, a location change) is refused.
void keep_on_app_pages(WebKitWebView* app_view);

}  // namespace korvane::gtk
