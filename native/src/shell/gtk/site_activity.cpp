#include "shell/gtk/site_activity.h"

#include <string>

#include "activity/activity_log.h"
#include "shell/gtk/console_relay.h"

namespace korvane::gtk {
namespace {

constexpr char record_key[] = "korvane-activity";
constexpr char method_key[] = "korvane-method";
constexpr char reported_key[] = "korvane-reported";

struct Record {
  ActivityLog log;
  std::string address;  // of the page shown, as last recorded
};

Record* record_of(WebKitWebView* view) { return static_cast<Record*>(g_object_get_data(G_OBJECT(view), record_key)); }

ActivityEvent event_now(ActivityEvent::Kind kind) {
  ActivityEvent event;
  event.kind = kind;
  event.time = std::chrono::system_clock::now();
  return event;
}

void add_navigation(WebKitWebView* view, const char* uri) {
  if (!uri) return;
  Record* record = record_of(view);
  record->address = without_query(uri);
  ActivityEvent event = event_now(ActivityEvent::Kind::navigation);
  event.url = uri;
  record->log.add(std::move(event));
}

// A request is reported once: "finished" follows "failed" for the same load.
void add_request(WebKitWebResource* resource, WebKitWebView* view, std::optional<int> status, std::string text) {
  if (g_object_get_data(G_OBJECT(resource), reported_key)) return;
  g_object_set_data(G_OBJECT(resource), reported_key, GINT_TO_POINTER(1));
  const char* uri = webkit_web_resource_get_uri(resource);
  const char* method = static_cast<const char*>(g_object_get_data(G_OBJECT(resource), method_key));
  ActivityEvent event = event_now(ActivityEvent::Kind::request);
  event.url = uri ? uri : "";
  event.method = method ? method : "GET";
  event.status = status;
  event.text = std::move(text);
  record_of(view)->log.add(std::move(event));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) add_navigation(view, webkit_web_view_get_uri(view));
}

// A page that changes its address itself (history.pushState) has navigated too, as the tester
// sees it; WebKit reports that only as a new address outside a load.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || webkit_web_view_is_loading(view) || without_query(uri) == record_of(view)->address) return;
  add_navigation(view, uri);
}

void on_resource_finished(WebKitWebResource* resource, gpointer view) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  const int status = response ? int(webkit_uri_response_get_status_code(response)) : 0;
  if (status >= 400) add_request(resource, WEBKIT_WEB_VIEW(view), status, "");
}

// A load the page or a navigation called off is no failure of the site.
void on_resource_failed(WebKitWebResource* resource, GError* error, gpointer view) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;
  add_request(resource, WEBKIT_WEB_VIEW(view), std::nullopt, error->message);
}

void on_resource_tls_failed(WebKitWebResource* resource, GTlsCertificate*, GTlsCertificateFlags, gpointer view) {
  add_request(resource, WEBKIT_WEB_VIEW(view), std::nullopt, "The site's certificate was refused");
}

// The handlers go with the view: a resource may outlive it.
void on_resource_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request, gpointer) {
  const char* method = webkit_uri_request_get_http_method(request);
  g_object_set_data_full(G_OBJECT(resource), method_key, g_strdup(method ? method : "GET"), g_free);
  g_signal_connect_object(resource, "finished", G_CALLBACK(on_resource_finished), view, GConnectFlags(0));
  g_signal_connect_object(resource, "failed", G_CALLBACK(on_resource_failed), view, GConnectFlags(0));
  g_signal_connect_object(resource, "failed-with-tls-errors", G_CALLBACK(on_resource_tls_failed), view,
                          GConnectFlags(0));
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  GVariant* body = webkit_user_message_get_parameters(message);
  if (g_strcmp0(webkit_user_message_get_name(message), console_error_message) != 0 || !body ||
      !g_variant_is_of_type(body, G_VARIANT_TYPE_STRING))
    return FALSE;
  ActivityEvent event = event_now(ActivityEvent::Kind::console);
  event.text = g_variant_get_string(body, nullptr);
  record_of(view)->log.add(std::move(event));
  return TRUE;
}

}  // namespace

void record_activity(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), record_key, new Record, [](gpointer record) {
    delete static_cast<Record*>(record);
  });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), nullptr);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_started), nullptr);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

std::vector<ActivityEvent> take_activity(WebKitWebView* view) {
  Record* record = record_of(view);
  return record ? record->log.take() : std::vector<ActivityEvent>{};
}

}  // namespace korvane::gtk
