#include "shell/gtk/file_handover.h"

#include <memory>
#include <utility>

#include "shell/bridge.h"

namespace korvane::gtk {
namespace {

constexpr char handover_key[] = "korvane-file-handover";

// Runs in the hidden page as an async function of `token`; resolves once the File is posted.
constexpr char take_file_source[] = R"js(
  const picker = document.createElement("input");
  picker.type = "file";
  const file = await new Promise((resolve, reject) => {
    picker.addEventListener("change", () => resolve(picker.files[0]), { once: true });
    picker.addEventListener("cancel", () => reject(new Error("the picker was closed")), { once: true });
    picker.click();
  });
  new BroadcastChannel(channel).postMessage({ token, file });
)js";

struct Waiting {
  std::string path;
  std::string token;
  std::function<void(std::optional<std::string>)> done;
};

// One hidden page per app window, loaded once; it hands over one file at a time.
class Handover {
 public:
  explicit Handover(WebKitWebView* beside)
      : page_(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(beside), nullptr)))) {
    g_signal_connect(page_, "run-file-chooser", G_CALLBACK(answer_picker), this);
    g_signal_connect(page_, "load-changed", G_CALLBACK(on_load), this);
    const std::string address = std::string(app_origin) + "/handover";
    webkit_web_view_load_html(page_, "<!doctype html>", address.c_str());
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
    if (waiting_) return waiting.done("Another file is being handed to the page; ask again");
    waiting_ = std::make_unique<Waiting>(std::move(waiting));
    if (loaded_) run();
  }

 private:
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Handover*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->loaded_) return;
    self->loaded_ = true;
    if (self->waiting_) self->run();
  }

  // The hidden page asks the tester for nothing: its picker takes only the file handed over.
  static gboolean answer_picker(WebKitWebView*, WebKitFileChooserRequest* picker, gpointer data) {
    auto* self = static_cast<Handover*>(data);
    if (!self->waiting_ || self->waiting_->path.empty()) {
      webkit_file_chooser_request_cancel(picker);
      return TRUE;
    }
    const char* files[] = {self->waiting_->path.c_str(), nullptr};
    webkit_file_chooser_request_select_files(picker, files);
    self->waiting_->path.clear();
    return TRUE;
  }

  void run() {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "token", "s", waiting_->token.c_str());
    g_variant_dict_insert(&arguments, "channel", "s", handover_channel);
    webkit_web_view_call_async_javascript_function(page_, take_file_source, -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr,
                                                   cancellable_, finished, this);
  }

  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Handover*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value) g_object_unref(value);
    // Cancelled: the window, and this handover with it, is gone.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return g_error_free(error);
    auto waiting = std::move(self->waiting_);
    std::optional<std::string> failure;
    if (error) {
      failure = std::string("The page could not take the file: ") + error->message;
      g_error_free(error);
    }
    if (waiting) waiting->done(failure);
  }

  WebKitWebView* page_;
  GCancellable* cancellable_ = g_cancellable_new();
  bool loaded_ = false;
  std::unique_ptr<Waiting> waiting_;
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
