#include "shell/gtk/file_handover.h"

#include <deque>
#include <memory>
#include <utility>

#include "shell/bridge.h"
#include "shell/page_crashes.h"

namespace korvane::gtk {
namespace {

constexpr char handover_key[] = "korvane-file-handover";

// Runs in the hidden page as an async function of `token`; resolves once the File is posted.
// The picker stands in the document while it waits: a picker held by nothing but its own
// listener would be collected with the promise, and the app's call would end with "Completion
// handler for function call is no longer reachable" in place of the File.
constexpr char take_file_source[] = R"js(
  const picker = document.createElement("input");
  picker.type = "file";
  picker.hidden = true;
  document.documentElement.append(picker);
  try {
    const file = await new Promise((resolve, reject) => {
      picker.addEventListener("change", () => resolve(picker.files[0]), { once: true });
      picker.addEventListener("cancel", () => reject(new Error("the picker was closed")), { once: true });
      picker.click();
    });
    new BroadcastChannel(channel).postMessage({ token, file });
  } finally {
    picker.remove();
  }
)js";

struct Waiting {
  std::string path;
  std::string token;
  std::function<void(std::optional<std::string>)> done;
  bool picked = false;  // the picker has been answered with the path
  int tries = 0;
};

// A call whose answer is lost (the page's collector, a reply that never came) is made again, as
// the page that asked waits for its token whichever post brings it.
constexpr int tries_per_file = 2;

// One hidden page per app window. It hands over one file at a time, the others waiting their
// turn in order. Should its web process end, the page is loaded again and the file under way
// handed over afresh: the page that asked waits for its token, which a second post of the same
// file only answers again.
class Handover {
 public:
  explicit Handover(WebKitWebView* beside)
      : page_(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(beside), nullptr)))) {
    g_signal_connect(page_, "run-file-chooser", G_CALLBACK(answer_picker), this);
    g_signal_connect(page_, "load-changed", G_CALLBACK(on_load), this);
    g_signal_connect(page_, "web-process-terminated", G_CALLBACK(on_crash), this);
    load();
  }
  ~Handover() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    g_signal_handlers_disconnect_by_data(page_, this);
    g_object_unref(page_);
  }
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;

  void start(Waiting waiting) {
    queue_.push_back(std::move(waiting));
    run_next();
  }

 private:
  void load() {
    loaded_ = false;
    const std::string address = std::string(app_origin) + "/handover";
    webkit_web_view_load_html(page_, "<!doctype html>", address.c_str());
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Handover*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->loaded_) return;
    self->loaded_ = true;
    self->run_next();
  }

  // The call under way will never answer usefully: it is called off, and the page loaded again
  // takes the file from the start, unless it keeps crashing.
  static void on_crash(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<Handover*>(data);
    g_cancellable_cancel(self->cancellable_);
    g_object_unref(self->cancellable_);
    self->cancellable_ = g_cancellable_new();
    self->running_ = false;
    if (!self->queue_.empty()) self->queue_.front().picked = false;
    if (self->crashes_.may_reload(ReloadLimit::Clock::now())) return self->load();
    self->fail_all("The page could not take the file: its page crashed again and again");
    self->crashes_ = {};
    self->load();
  }

  // The hidden page asks the tester for nothing: its picker takes only the file handed over.
  static gboolean answer_picker(WebKitWebView*, WebKitFileChooserRequest* picker, gpointer data) {
    auto* self = static_cast<Handover*>(data);
    if (!self->running_ || self->queue_.front().picked) {
      webkit_file_chooser_request_cancel(picker);
      return TRUE;
    }
    const char* files[] = {self->queue_.front().path.c_str(), nullptr};
    webkit_file_chooser_request_select_files(picker, files);
    self->queue_.front().picked = true;
    return TRUE;
  }

  void run_next() {
    if (running_ || !loaded_ || queue_.empty()) return;
    running_ = true;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "token", "s", queue_.front().token.c_str());
    g_variant_dict_insert(&arguments, "channel", "s", handover_channel);
    webkit_web_view_call_async_javascript_function(
        page_, take_file_source, -1, g_variant_dict_end(&arguments), nullptr, nullptr, cancellable_,
        finished, new Call{this, G_CANCELLABLE(g_object_ref(cancellable_))});
  }

  // What a call needs to know when it ends: whether it still counts (not called off by a crash
  // or the window's end, after which `self` may be gone).
  struct Call {
    Handover* self;
    GCancellable* cancellable;
  };

  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value) g_object_unref(value);
    const bool called_off = g_cancellable_is_cancelled(call->cancellable);
    g_object_unref(call->cancellable);
    std::optional<std::string> failure;
    if (error) failure = std::string("The page could not take the file: ") + error->message;
    g_clear_error(&error);
    if (called_off) return;
    Handover* self = call->self;
    self->running_ = false;
    Waiting& front = self->queue_.front();
    if (failure && ++front.tries < tries_per_file) {
      front.picked = false;
      return self->run_next();
    }
    Waiting waiting = std::move(front);
    self->queue_.pop_front();
    waiting.done(failure);
    self->run_next();
  }

  void fail_all(const std::string& failure) {
    auto failed = std::move(queue_);
    queue_.clear();
    for (auto& waiting : failed) waiting.done(failure);
  }

  WebKitWebView* page_;
  GCancellable* cancellable_ = g_cancellable_new();
  bool loaded_ = false;
  bool running_ = false;
  std::deque<Waiting> queue_;
  ReloadLimit crashes_;
};

}  // namespace

void hand_over_file(WebKitWebView* view, const std::string& path, const std::string& token,
                    std::function<void(std::optional<std::string> error)> done) {
  auto* handover = static_cast<Handover*>(g_object_get_data(G_OBJECT(view), handover_key));
  if (!handover) {
    handover = new Handover(view);
    g_object_set_data_full(G_OBJECT(view), handover_key, handover,
                           [](gpointer data) { delete static_cast<Handover*>(data); });
  }
  handover->start({path, token, std::move(done)});
}

}  // namespace korvane::gtk
