/*
 * Installs GLib signal handlers that turn away what pages ask of the desktop: downloads are
 * cancelled as they start, a site view's permission requests are denied and its new windows load
 * in place, and the app view ignores navigations to anything but app pages. Each handler that
 * returns TRUE has handled the signal, so WebKit's own default for it does not run. None of them
 * keeps state, so their user data is always null.
 */
#include "shell/gtk/web_policies.h"

#include "shell/bridge.h"

namespace korvane::gtk {
namespace {

// Answered for WebKit, which otherwise picks a file in the tester's Downloads folder itself.
gboolean no_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

// The destination handler is connected before the cancel, so a destination question that still
// arrives is answered by cancelling again.
void call_off(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(no_destination), nullptr);
  webkit_download_cancel(download);
}

gboolean deny(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Returning null tells WebKit no new view was made; only a request from a user gesture is loaded
// here, and any other is dropped.
GtkWidget* open_here(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  if (webkit_navigation_action_is_user_gesture(action))
    webkit_web_view_load_request(view, webkit_navigation_action_get_request(action));
  return nullptr;
}

gboolean refuse_foreign_pages(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer) {
  // Only navigation and new-window decisions are checked; responses keep WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // FALSE leaves app pages to the default policy; a null address falls through to ignore.
  if (address && is_app_page(address)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(call_off), nullptr);
}

void deny_desktop_requests(WebKitWebView* site_view) {
  g_signal_connect(site_view, "permission-request", G_CALLBACK(deny), nullptr);
  g_signal_connect(site_view, "create", G_CALLBACK(open_here), nullptr);
}

void keep_on_app_pages(WebKitWebView* app_view) {
  g_signal_connect(app_view, "decide-policy", G_CALLBACK(refuse_foreign_pages), nullptr);
}

}  // namespace korvane::gtk
