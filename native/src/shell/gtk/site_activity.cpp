#include "shell/gtk/site_activity.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "activity/activity_log.h"
#include "shell/gtk/site_messages.h"

namespace korvane::gtk {
namespace {

constexpr char activity_key[] = "korvane-activity";
constexpr char load_key[] = "korvane-load";

// An event whose body is still being read holds back every event after it, so the log keeps
// the order in which they happened.
struct HeldEvent {
  ActivityEvent event;
  bool reading = false;
};

struct ViewActivity {
  WebKitWebView* view;  // which holds this
  ActivityLog log;
  std::string address;  // of the page shown, as last recorded
  std::deque<std::shared_ptr<HeldEvent>> held;

  explicit ViewActivity(WebKitWebView* of) : view(of) {}

  void add(ActivityEvent event) {
    if (held.empty()) return log.add(std::move(event));
    held.push_back(std::make_shared<HeldEvent>(HeldEvent{std::move(event)}));
  }
  // Until `read_done` of what it answers, the event stays held.
  std::shared_ptr<HeldEvent> hold_while_reading(ActivityEvent event) {
    held.push_back(std::make_shared<HeldEvent>(HeldEvent{std::move(event), true}));
    return held.back();
  }
  void read_done() {
    while (!held.empty() && !held.front()->reading) {
      log.add(std::move(held.front()->event));
      held.pop_front();
    }
  }
};

// The view holds its activity; each resource load holds a weak handle on it, since a resource may
// outlive its view. A request is reported once: "finished" follows "failed" for the same load.
using ViewActivityHandle = std::shared_ptr<ViewActivity>;

struct Load {
  std::weak_ptr<ViewActivity> activity;
  std::string method;
  bool reported = false;
  std::shared_ptr<HeldEvent> answer;  // a failed request whose body is being read
};

ViewActivity* activity_of(WebKitWebView* view) {
  auto* handle = static_cast<ViewActivityHandle*>(g_object_get_data(G_OBJECT(view), activity_key));
  return handle ? handle->get() : nullptr;
}

ActivityEvent event_now(ActivityEvent::Kind kind) {
  ActivityEvent event;
  event.kind = kind;
  event.time = std::chrono::system_clock::now();
  return event;
}

void add_navigation(WebKitWebView* view, const char* uri) {
  if (!uri) return;
  ViewActivity* activity = activity_of(view);
  activity->address = shareable_address(uri);
  ActivityEvent event = event_now(ActivityEvent::Kind::navigation);
  event.url = uri;
  activity->add(std::move(event));
}

ActivityEvent request_event(WebKitWebResource* resource, const Load& load,
                            std::optional<int> status, std::string text) {
  const char* uri = webkit_web_resource_get_uri(resource);
  ActivityEvent event = event_now(ActivityEvent::Kind::request);
  event.url = uri ? uri : "";
  event.method = load.method;
  event.status = status;
  event.text = std::move(text);
  return event;
}

void add_request(WebKitWebResource* resource, Load* load, std::optional<int> status,
                 std::string text) {
  if (auto activity = load->activity.lock())
    activity->add(request_event(resource, *load, status, std::move(text)));
}

// The empty page the app shows between two of the site's is none of the site's doing.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_COMMITTED && g_strcmp0(uri, "about:blank") != 0)
    add_navigation(view, uri);
}

// A page that changes its address itself (history.pushState) has navigated too, as the tester
// sees it; WebKit reports that only as a new address outside a load.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || webkit_web_view_is_loading(view) ||
      shareable_address(uri) == activity_of(view)->address)
    return;
  add_navigation(view, uri);
}

// Claims the load's one report; false when it has been reported already.
bool first_report(Load* load) { return !std::exchange(load->reported, true); }

int status_of(WebKitWebResource* resource) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  return response ? int(webkit_uri_response_get_status_code(response)) : 0;
}

// The resource, which the read holds, holds the load. A body that cannot be read leaves the
// request without one.
void on_failed_body(GObject* resource, GAsyncResult* result, gpointer data) {
  auto* load = static_cast<Load*>(data);
  gsize length = 0;
  g_autofree guchar* body =
      webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(resource), result, &length, nullptr);
  auto activity = load->activity.lock();
  if (!activity) return;
  if (body) load->answer->event.body.assign(reinterpret_cast<const char*>(body), length);
  load->answer->reading = false;
  activity->read_done();
}

// A refused page's answer often says why ("down for maintenance"): a text one is read and goes
// with it. Only the body: never a header, which may carry a cookie or a token. Only the page's
// own: WebKit keeps no body of a fetch, an XHR or an image for us to read.
void on_resource_finished(WebKitWebResource* resource, gpointer data) {
  auto* load = static_cast<Load*>(data);
  const int status = status_of(resource);
  auto activity = load->activity.lock();
  if (status < 400 || !activity || !first_report(load)) return;
  const char* type = webkit_uri_response_get_mime_type(webkit_web_resource_get_response(resource));
  if (!type || !is_text_type(type) || resource != webkit_web_view_get_main_resource(activity->view))
    return activity->add(request_event(resource, *load, status, ""));
  load->answer = activity->hold_while_reading(request_event(resource, *load, status, ""));
  webkit_web_resource_get_data(resource, nullptr, on_failed_body, load);
}

// A load the page or a navigation called off is no failure of the site. One that WebKit turned
// into a download was refused (web_policies): the tester, who saw nothing happen, is told.
void on_resource_failed(WebKitWebResource* resource, GError* error, gpointer load) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;
  const bool download = g_error_matches(
      error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (!first_report(static_cast<Load*>(load))) return;
  add_request(resource, static_cast<Load*>(load), std::nullopt,
              download ? "The download was refused" : error->message);
}

void on_resource_tls_failed(WebKitWebResource* resource, GTlsCertificate*, GTlsCertificateFlags,
                            gpointer load) {
  if (!first_report(static_cast<Load*>(load))) return;
  add_request(resource, static_cast<Load*>(load), std::nullopt,
              "The site's certificate was refused");
}

// Pages make many requests: each costs one allocation and plain connections, nothing that grows
// with the number of loads the view has seen.
void on_resource_started(WebKitWebView* view, WebKitWebResource* resource,
                         WebKitURIRequest* request, gpointer) {
  const char* method = webkit_uri_request_get_http_method(request);
  auto* handle = static_cast<ViewActivityHandle*>(g_object_get_data(G_OBJECT(view), activity_key));
  auto* load = new Load{*handle, method ? method : "GET"};
  g_object_set_data_full(G_OBJECT(resource), load_key, load,
                         [](gpointer data) { delete static_cast<Load*>(data); });
  g_signal_connect(resource, "finished", G_CALLBACK(on_resource_finished), load);
  g_signal_connect(resource, "failed", G_CALLBACK(on_resource_failed), load);
  g_signal_connect(resource, "failed-with-tls-errors", G_CALLBACK(on_resource_tls_failed), load);
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  GVariant* body = webkit_user_message_get_parameters(message);
  const char* name = webkit_user_message_get_name(message);
  const bool console = g_strcmp0(name, console_error_message) == 0;
  if ((!console && g_strcmp0(name, tester_action_message) != 0) || !body ||
      !g_variant_is_of_type(body, G_VARIANT_TYPE_STRING))
    return FALSE;
  ActivityEvent event =
      event_now(console ? ActivityEvent::Kind::console : ActivityEvent::Kind::action);
  event.text = g_variant_get_string(body, nullptr);
  activity_of(view)->add(std::move(event));
  return TRUE;
}

}  // namespace

void record_activity(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), activity_key,
                         new ViewActivityHandle(std::make_shared<ViewActivity>(view)),
                         [](gpointer handle) { delete static_cast<ViewActivityHandle*>(handle); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), nullptr);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_started), nullptr);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

void note_crash(WebKitWebView* view, std::string text) {
  ViewActivity* activity = activity_of(view);
  if (!activity) return;
  ActivityEvent event = event_now(ActivityEvent::Kind::crash);
  event.text = std::move(text);
  activity->log.add(std::move(event));
}

std::vector<ActivityEvent> take_activity(WebKitWebView* view) {
  ViewActivity* activity = activity_of(view);
  return activity ? activity->log.take() : std::vector<ActivityEvent>{};
}

}  // namespace korvane::gtk
