#include "shell/gtk/tester_actions_extension.h"

#include <cstdint>

#include "shell/gtk/site_messages.h"
#include "shell/gtk/tester_actions_script.h"

namespace korvane::gtk {
namespace {

WebKitWebExtension* extension_ = nullptr;
WebKitScriptWorld* recording_world_ = nullptr;

// The script's one way out: a function of the recording world's own, bound to its page by id,
// since the script's frames may outlive the page object.
void send_action(const char* text, gpointer page_id) {
  WebKitWebPage* page =
      webkit_web_extension_get_page(extension_, reinterpret_cast<std::uintptr_t>(page_id));
  if (!page || !text) return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(tester_action_message, g_variant_new_string(text)), nullptr,
      nullptr, nullptr);
}

// The site's own world is told of each new document before any of its scripts run; the
// recording world starts listening then, in that frame, so it hears every event first.
void start_recording(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, recording_world_);
  JSCValue* install = jsc_context_evaluate(context, tester_actions_script, -1);
  if (!jsc_value_is_function(install)) {
    g_object_unref(install);
    g_object_unref(context);
    return;
  }
  JSCValue* report = jsc_value_new_function(
      context, nullptr, G_CALLBACK(send_action),
      reinterpret_cast<gpointer>(std::uintptr_t(webkit_web_page_get_id(page))), nullptr,
      G_TYPE_NONE, 1, G_TYPE_STRING);
  JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, report, G_TYPE_NONE);
  g_object_unref(result);
  g_object_unref(report);
  g_object_unref(install);
  g_object_unref(context);
}

}  // namespace

void record_tester_actions(WebKitWebExtension* extension) {
  extension_ = extension;
  recording_world_ = webkit_script_world_new_with_name("korvane-tester-actions");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(start_recording), nullptr);
}

}  // namespace korvane::gtk
