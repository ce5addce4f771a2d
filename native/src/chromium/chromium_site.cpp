/*
 * Drives one Chromium page over DevTools: opening or attaching to it, navigating, measuring and
 * capturing the window, and turning protocol events into an activity log. open starts a browser on
 * an empty page, while attach uses a client someone else owns; both go through start, which
 * registers handle for events, denies downloads and permissions, attaches a flat session to the
 * first page target and enables the page, network and runtime domains. Page calls carry the
 * session id and browser calls none. gone_, set by handle or read_available, makes later page
 * calls fail.
 */
#include "chromium/chromium_site.h"

#include <array>
#include <chrono>
#include <thread>

// The app's own environment, passed to chromium_environment.
extern char** environ;

namespace korvane::chromium {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The actions script runs in an isolated world of this name, and the binding is added to that
// world only.
constexpr char actions_world[] = "korvane-tester-actions";
constexpr char actions_binding[] = "korvaneTesterAction";
constexpr char measuring_world[] = "korvane-measure";
// A cold start of Chromium on a busy machine takes seconds before its window has a page.
constexpr auto start_limit = 60s;

// Every kind of request a site can make of the tester's machine; a name this Chromium does not
// know is skipped.
constexpr const char* permissions[] = {
    "geolocation",
    "notifications",
    "camera",
    "microphone",
    "midi",
    "clipboard-read",
    "display-capture",
    "idle-detection",
    "persistent-storage",
    "window-management",
    "local-fonts",
    "storage-access",
    "speaker-selection",
    "keyboard-lock",
    "pointer-lock",
    "captured-surface-control",
};

// The time is when the event is handled here, not Chromium's own timestamp.
ActivityEvent event_now(ActivityEvent::Kind kind) {
  ActivityEvent event;
  event.kind = kind;
  event.time = std::chrono::system_clock::now();
  return event;
}

std::string text_of(const json& value, const char* key) {
  auto found = value.find(key);
  return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A console argument as the console shows it: a text as it stands, anything else as described.
std::string console_text(const json& arguments) {
  // For example, arguments with values "x" and 3 and one described "Error: y" become "x 3 Error:
  // y".
  std::string text;
  for (const auto& argument : arguments) {
    if (!text.empty()) text += ' ';
    if (auto value = argument.find("value"); value != argument.end())
      text += value->is_string() ? value->get<std::string>() : value->dump();
    else
      text += text_of(argument, "description");
  }
  return text;
}

Result<json> first_page(DevtoolsClient& devtools) {
  const auto give_up = std::chrono::steady_clock::now() + start_limit;
  for (;;) {
    // Each call may itself wait up to the whole limit, so the search can run longer than
    // start_limit.
    auto targets = devtools.call("Target.getTargets", json::object(), {}, start_limit);
    if (!targets) return targets.error();
    for (const auto& target : targets.value().value("targetInfos", json::array()))
      if (text_of(target, "type") == "page") return target;
    if (std::chrono::steady_clock::now() >= give_up)
      return Error{"Chromium opened no window for the site"};
    // Polls every 50 ms until a page target appears.
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

Result<std::unique_ptr<ChromiumSite>> ChromiumSite::open(const LaunchPlan& plan,
                                                         const std::string& actions_script,
                                                         const std::string& output) {
  // The window starts empty, so that the site's first document is recorded like any other.
  LaunchPlan empty = plan;
  empty.url = "about:blank";
  auto process = ChromiumProcess::start(chromium_arguments(empty),
                                        chromium_environment(empty, environ), output);
  if (!process) return process.error();
  auto version =
      process.value()->devtools().call("Browser.getVersion", json::object(), {}, start_limit);
  if (!version) return version.error();
  std::unique_ptr<ChromiumSite> site(new ChromiumSite(process.value()->devtools()));
  // The site holds a reference to the client inside the process; moving the unique_ptr leaves that
  // object in place, so the reference stays valid.
  site->process_ = std::move(process).value();
  const std::string product = text_of(version.value(), "product");
  // Keeps the text after the first slash; without a slash, npos plus one wraps to 0 and the whole
  // product text is kept.
  site->version_ = "Chromium " + product.substr(product.find('/') + 1);
  auto started = site->start(plan.url, actions_script);
  // On failure the site is destroyed here, which ends the browser through process_.
  if (!started) return started.error();
  return site;
}

Result<std::unique_ptr<ChromiumSite>> ChromiumSite::attach(DevtoolsClient& devtools,
                                                           const std::string& url,
                                                           const std::string& actions_script) {
  // No process_ is set, so the client and its browser stay the caller's.
  std::unique_ptr<ChromiumSite> site(new ChromiumSite(devtools));
  auto started = site->start(url, actions_script);
  if (!started) return started.error();
  return site;
}

// Clears the callback so the client never calls into a destroyed site; it runs before process_,
// and the client with it, is destroyed.
ChromiumSite::~ChromiumSite() { devtools_.on_event(nullptr); }

Status ChromiumSite::start(const std::string& url, const std::string& actions_script) {
  // Registered first so that events sent during the steps below are seen; target_ is still empty
  // here, so handle does not take the first page for a new window.
  devtools_.on_event([this](const DevtoolsEvent& event) { handle(event); });
  for (auto [method, params] :
       {std::pair{"Browser.setDownloadBehavior", json{{"behavior", "deny"}}},
        std::pair{"Target.setDiscoverTargets", json{{"discover", true}}}}) {
    // These go without a session, to the browser itself.
    auto done = devtools_.call(method, params);
    if (!done) return done.error();
  }
  for (const char* name : permissions)
    (void)devtools_.call("Browser.setPermission",
                         {{"permission", {{"name", name}}}, {"setting", "denied"}});
  auto page = first_page(devtools_);
  if (!page) return page.error();
  target_ = text_of(page.value(), "targetId");
  auto attached =
      devtools_.call("Target.attachToTarget", {{"targetId", target_}, {"flatten", true}});
  if (!attached) return attached.error();
  session_ = text_of(attached.value(), "sessionId");
  auto window = devtools_.call("Browser.getWindowForTarget", {{"targetId", target_}});
  if (!window) return window.error();
  // 0 if Chromium gave no window id.
  window_ = window.value().value("windowId", 0);

  const std::string report = std::string("globalThis.") + actions_binding;
  // The binding is added before the script, so it exists in the world when the script first runs;
  // these go through call, so they carry the session.
  for (auto [method, params] : {
           std::pair{"Page.enable", json::object()},
           std::pair{"Network.enable", json::object()},
           std::pair{"Runtime.enable", json::object()},
           std::pair{"Runtime.addBinding",
                     json{{"name", actions_binding}, {"executionContextName", actions_world}}},
           // The binding is taken in hand before the site's first script runs, and removed from
           // the world's global, where nothing else would look for it anyway.
           std::pair{"Page.addScriptToEvaluateOnNewDocument",
                     json{{"source", "(" + actions_script + ")(((report) => { delete " + report +
                                         "; return (text) => report(text); })(" + report + "))"},
                          {"worldName", actions_world}}},
       }) {
    auto done = call(method, params);
    if (!done) return done.error();
  }
  // navigate posts without waiting, so start returns before the site has loaded.
  return navigate(url);
}

Result<json> ChromiumSite::call(std::string_view method, json params) {
  if (gone_) return Error{"The window is no longer open"};
  return devtools_.call(method, std::move(params), session_);
}

// Chromium answers a navigation only once the site has answered (or failed): a slow site would
// hold the caller, and one slower than the call's limit fail it. A page that does not load is
// the site's to show, as in WebKit. It counts as loading from the ask on.
Status ChromiumSite::navigate(const std::string& url) {
  if (gone_) return Error{"The window is no longer open"};
  loading_ = true;
  return devtools_.post("Page.navigate", {{"url", url}}, session_);
}

// Waits for Chromium's answer, which comes once the empty page is shown.
Status ChromiumSite::show_empty_page() {
  // Unlike navigate, this goes through call and waits for Chromium's answer.
  auto shown = call("Page.navigate", {{"url", "about:blank"}});
  if (!shown) return shown.error();
  return success();
}

Status ChromiumSite::bring_to_front() {
  auto done = call("Page.bringToFront");
  if (!done) return done.error();
  return success();
}

Result<Bounds> ChromiumSite::window_bounds() {
  // A browser call without the session and without the gone_ check.
  auto bounds = devtools_.call("Browser.getWindowBounds", {{"windowId", window_}});
  if (!bounds) return bounds.error();
  const json& b = bounds.value()["bounds"];
  return Bounds{b.value("left", 0), b.value("top", 0), b.value("width", 0), b.value("height", 0)};
}

// The window's sizes read from a world of the app's own, where no getter of the site's can lie:
// [innerWidth, innerHeight, outerWidth, outerHeight].
Result<std::array<int, 4>> ChromiumSite::measured_sizes() {
  // A fresh isolated world for every measurement; target_ serves as the main frame's id here and
  // in handle_page_event.
  auto world =
      call("Page.createIsolatedWorld", {{"frameId", target_}, {"worldName", measuring_world}});
  if (!world) return world.error();
  auto sizes = call("Runtime.evaluate",
                    {{"expression", "[innerWidth, innerHeight, outerWidth, outerHeight]"},
                     {"contextId", world.value()["executionContextId"]},
                     {"returnByValue", true}});
  if (!sizes) return sizes.error();
  const json value = sizes.value()["result"]["value"];
  if (!value.is_array() || value.size() != 4) return Error{"Chromium did not tell the page's size"};
  return std::array<int, 4>{value[0], value[1], value[2], value[3]};
}

Result<Bounds> ChromiumSite::page_size() {
  auto sizes = measured_sizes();
  if (!sizes) return sizes.error();
  // The sizes alone, at origin 0,0.
  return Bounds{0, 0, sizes.value()[0], sizes.value()[1]};
}

Result<Bounds> ChromiumSite::page_bounds() {
  auto window = window_bounds();
  if (!window) return window.error();
  auto sizes = measured_sizes();
  if (!sizes) return sizes.error();
  const auto [inner_width, inner_height, outer_width, outer_height] = sizes.value();
  // Chromium draws its own frame: equal borders at the sides and below, its title bar above.
  const int side = std::max(0, (outer_width - inner_width) / 2);
  const int top = std::max(0, outer_height - inner_height - side);
  return Bounds{window.value().left + side, window.value().top + top, inner_width, inner_height};
}

Status ChromiumSite::set_window_bounds(const Bounds& bounds) {
  auto done = devtools_.call("Browser.setWindowBounds", {{"windowId", window_},
                                                         {"bounds",
                                                          {{"left", bounds.left},
                                                           {"top", bounds.top},
                                                           {"width", bounds.width},
                                                           {"height", bounds.height}}}});
  if (!done) return done.error();
  return success();
}

Result<Bytes> ChromiumSite::page_png() {
  auto shot = call("Page.captureScreenshot", {{"format", "png"}});
  if (!shot) return shot.error();
  // The PNG comes as base64 text in the "data" field.
  return decode_base64(text_of(shot.value(), "data"));
}

bool ChromiumSite::read_available() {
  // Once reading fails, gone_ stays true; the result tells whether the window is still reachable.
  if (!devtools_.read_available()) gone_ = true;
  return !gone_;
}

void ChromiumSite::add(ActivityEvent event) { log_.add(std::move(event)); }

void ChromiumSite::handle(const DevtoolsEvent& event) {
  // Events of this session are page events, events of other sessions are dropped, and events
  // without a session are the browser's. The empty check keeps sessionless events from being taken
  // as page events before the attach.
  if (event.session == session_ && !session_.empty()) return handle_page_event(event);
  if (!event.session.empty()) return;
  // A null value when absent, so text_of below gives empty texts.
  const json& info = event.params.contains("targetInfo") ? event.params["targetInfo"] : json();
  if (event.method == "Target.targetCreated" && text_of(info, "type") == "page" &&
      text_of(info, "targetId") != target_ && !target_.empty()) {
    new_windows_.insert(text_of(info, "targetId"));
    take_in_new_window(info);
  } else if (event.method == "Target.targetInfoChanged") {
    // A window created with about:blank is taken in here, once Chromium reports its real address.
    take_in_new_window(info);
  } else if (event.method == "Target.targetCrashed" &&
             text_of(event.params, "targetId") == target_) {
    page_crashed_ = true;
    // The flag is set first, so the callback can already read it.
    if (page_crash_told_) page_crash_told_();
  } else if (event.method == "Target.targetDestroyed" &&
             text_of(event.params, "targetId") == target_) {
    gone_ = window_closed_ = true;
  } else if (event.method == "Target.detachedFromTarget" &&
             text_of(event.params, "sessionId") == session_) {
    // Destruction of the target and detachment of the session both close the window for good.
    gone_ = window_closed_ = true;
  }
}

// Chromium blocks the windows a site opens by itself; one the tester's click opened shows its
// page here instead, where the screenshots, the recording and the record follow the journey.
void ChromiumSite::take_in_new_window(const json& target) {
  const std::string id = text_of(target, "targetId");
  if (!new_windows_.contains(id)) return;
  const std::string url = text_of(target, "url");
  if (url.empty() || url == "about:blank") return;
  // Erased before the posts, so a later info change for the same window is ignored.
  new_windows_.erase(id);
  (void)devtools_.post("Target.closeTarget", {{"targetId", id}});
  (void)devtools_.post("Page.navigate", {{"url", url}}, session_);
}

void ChromiumSite::handle_page_event(const DevtoolsEvent& event) {
  const json& p = event.params;
  if (event.method == "Page.frameStartedLoading" || event.method == "Page.frameStoppedLoading") {
    // loading_ follows the main frame only; a child frame's start or stop leaves it as it is.
    if (text_of(p, "frameId") == target_) loading_ = event.method == "Page.frameStartedLoading";
  } else if (event.method == "Page.frameNavigated") {
    const json& frame = p["frame"];
    // The empty page the app shows between two of the site's is none of the site's doing.
    if (frame.contains("parentId") || text_of(frame, "url") == "about:blank") return;
    ActivityEvent navigation = event_now(ActivityEvent::Kind::navigation);
    // For example, url "/a" and urlFragment "#b" give "/a#b".
    navigation.url = text_of(frame, "url") + text_of(frame, "urlFragment");
    address_ = navigation.url;
    add(std::move(navigation));
  } else if (event.method == "Page.navigatedWithinDocument") {
    if (text_of(p, "frameId") != target_) return;
    ActivityEvent navigation = event_now(ActivityEvent::Kind::navigation);
    navigation.url = text_of(p, "url");
    address_ = navigation.url;
    add(std::move(navigation));
  } else if (event.method == "Network.requestWillBeSent") {
    // The method and address are kept per request id so that a later failure can be reported with
    // them.
    requests_[text_of(p, "requestId")] = {text_of(p["request"], "method"),
                                          text_of(p["request"], "url")};
  } else if (event.method == "Network.responseReceived") {
    auto request = requests_.find(text_of(p, "requestId"));
    const int status = p["response"].value("status", 0);
    // Only statuses of 400 and above are reported, and only for known requests; `reported` stops a
    // later loadingFailed from reporting the same request twice.
    if (request == requests_.end() || status < 400) return;
    request->second.reported = true;
    ActivityEvent failed = event_now(ActivityEvent::Kind::request);
    failed.url = text_of(p["response"], "url");
    failed.method = request->second.method;
    failed.status = status;
    add(std::move(failed));
  } else if (event.method == "Network.loadingFailed") {
    auto request = requests_.find(text_of(p, "requestId"));
    if (request == requests_.end()) return;
    // A cancelled request is not reported; a failure after a 400-or-higher response was already
    // reported.
    if (!request->second.reported && !p.value("canceled", false)) {
      ActivityEvent failed = event_now(ActivityEvent::Kind::request);
      failed.url = request->second.url;
      failed.method = request->second.method;
      failed.text = text_of(p, "errorText");
      add(std::move(failed));
    }
    // The entry is removed on failure or finish, so only requests still in flight stay in the map.
    requests_.erase(request);
  } else if (event.method == "Network.loadingFinished") {
    requests_.erase(text_of(p, "requestId"));
  } else if (event.method == "Runtime.consoleAPICalled") {
    // Only console.error calls are logged.
    if (text_of(p, "type") != "error") return;
    ActivityEvent console = event_now(ActivityEvent::Kind::console);
    console.text = console_text(p.value("args", json::array()));
    add(std::move(console));
  } else if (event.method == "Runtime.exceptionThrown") {
    const json& details = p["exceptionDetails"];
    ActivityEvent console = event_now(ActivityEvent::Kind::console);
    // The error's own line, as WebKit tells it: the stack after it names the site's code.
    const std::string described =
        details.contains("exception") ? text_of(details["exception"], "description") : "";
    // For example, "TypeError: x" followed by a stack on later lines becomes "TypeError: x";
    // without a description, the details' text is used.
    console.text =
        described.empty() ? text_of(details, "text") : described.substr(0, described.find('\n'));
    add(std::move(console));
  } else if (event.method == "Runtime.bindingCalled") {
    // Only calls of the actions binding are logged as actions.
    if (text_of(p, "name") != actions_binding) return;
    ActivityEvent action = event_now(ActivityEvent::Kind::action);
    action.text = text_of(p, "payload");
    add(std::move(action));
  }
}

// Gathers six bits for each character and emits a byte whenever eight are held; the first '=' ends
// the text, and fewer than eight leftover bits are dropped. For example, "TWE=" gives 19, 22 and
// 4, that is 18 bits, which yield 0x4D and 0x61, "Ma".
Result<Bytes> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value(c);
    // Any other character, whitespace and line breaks included, fails the whole decode.
    if (v < 0) return Error{"Chromium sent a picture that is no base64"};
    // Bits above the low 14 are never read, so it does not matter that older ones shift out of the
    // unsigned value.
    bits = (bits << 6) | unsigned(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(std::uint8_t((bits >> count) & 0xff));
    }
  }
  return bytes;
}

}  // namespace korvane::chromium
