#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/app_config.h"
#include "shell/gtk/bridge_transport.h"

namespace korvane::gtk {

struct StorageFolders {
  std::string data;
  std::string cache;
};

// The two worlds a webview can live in. The app's context serves the page, carries the bridge
// and keeps the page's storage; the site's context has its own storage and nothing of ours.
class WebContexts {
 public:
  // Fails when a storage folder cannot be made.
  static Result<std::unique_ptr<WebContexts>> create(const AppConfig& config, CallReceiver deliver);
  ~WebContexts();
  WebContexts(const WebContexts&) = delete;
  WebContexts& operator=(const WebContexts&) = delete;

  // Lets WebKitWebDriver start sessions; each session is handed `view` to drive.
  void allow_automation(const AppConfig& config, std::function<WebKitWebView*()> view);

  // Has the site's web processes load the extension that relays their console errors.
  void relay_site_console();

  WebKitWebView* new_app_view(bool controlled_by_automation);
  WebKitWebView* new_site_view();

 private:
  WebContexts(WebKitWebContext* app, WebKitUserContentManager* content,
              StorageFolders site_folders);

  WebKitWebContext* app_;
  WebKitUserContentManager* app_content_;
  StorageFolders site_folders_;
  WebKitWebContext* site_ = nullptr;
  std::string site_extensions_;  // empty: the site's processes load nothing of ours
  std::function<WebKitWebView*()> automation_view_;
  std::string automation_name_;
  SemanticVersion automation_version_;
};

}  // namespace korvane::gtk
