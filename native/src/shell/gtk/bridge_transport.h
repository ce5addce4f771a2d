#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/app_config.h"
#include "shell/bridge_gate.h"

// How page calls reach the native side and how replies go back: the page posts each call to
// the app's own scheme and reads the answer as the scheme's response. Everything about that
// route lives here, so another one can take its place.
namespace korvane::gtk {

// Takes each call with the view that sent it; the receiver says which window that is.
using CallReceiver = std::function<void(IncomingCall call, WebKitWebView* sender)>;

std::string page_url(const std::string& content);

// Serves the page and carries bridge calls for every webview of `context`.
void install_app_scheme(WebKitWebContext* context, PageServer serve_page, CallReceiver deliver);

// The page-side global, for the app's own pages in the top frame only.
WebKitUserScript* new_page_interface_script();

}  // namespace korvane::gtk
