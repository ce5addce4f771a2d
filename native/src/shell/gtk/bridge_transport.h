#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell/app_config.h"
#include "shell/gtk/bridge_reply.h"

// How page calls reach the native side and how replies go back: the page posts each call to
// the app's own scheme and reads the answer as the scheme's response. Everything about that
// route lives here, so another one can take its place.
namespace korvane::gtk {

inline constexpr char app_scheme[] = "korvane";
inline constexpr char app_origin[] = "korvane://app";

struct IncomingCall {
  std::string command;
  nlohmann::json arguments;
  WebKitWebView* sender = nullptr;
  std::string request_origin;  // the origin the webview reports for the caller, or empty
  std::function<void(BridgeReply)> reply;  // the first reply counts; none at all becomes an error
};

std::string page_url(const std::string& content);

// Serves the page and carries bridge calls for every webview of `context`.
void install_app_scheme(WebKitWebContext* context, PageServer serve_page,
                        std::function<void(IncomingCall)> deliver);

// The page-side global, for the app's own pages in the top frame only.
WebKitUserScript* new_page_interface_script();

}  // namespace korvane::gtk
