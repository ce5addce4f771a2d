#pragma once

#include <webkit2/webkit2.h>

namespace korvane::gtk {

// Starts following the view's loads, those the app asks for and those the page makes itself.
void follow_loads(WebKitWebView* view);

// Loads `uri` in a followed view: it counts as loading from this call on, not only once WebKit
// starts the load a moment later.
void load_page(WebKitWebView* view, const char* uri);

// Whether the view's latest load has neither finished nor failed.
bool page_loading(WebKitWebView* view);

}  // namespace korvane::gtk
