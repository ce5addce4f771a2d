// Loaded into the site's web processes only. It adds nothing to the site's script world, so the
// site has nothing to call: it listens to the console from outside the page and tells the view of
// each uncaught error and console.error, and records the tester's actions from a world of its own.
#include <webkit2/webkit-web-extension.h>

#include "shell/gtk/site_messages.h"
#include "shell/gtk/tester_actions_extension.h"

namespace {

bool is_site_error(WebKitConsoleMessage* message) {
  if (webkit_console_message_get_level(message) != WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR) return false;
  // Network messages repeat the failed requests the view already records.
  const auto source = webkit_console_message_get_source(message);
  return source == WEBKIT_CONSOLE_MESSAGE_SOURCE_JAVASCRIPT ||
         source == WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API;
}

void relay(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  if (!is_site_error(message)) return;
  const char* text = webkit_console_message_get_text(message);
  GVariant* body = g_variant_new_string(text ? text : "");
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(korvane::gtk::console_error_message, body), nullptr, nullptr,
      nullptr);
}

void listen(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "console-message-sent", G_CALLBACK(relay), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(listen), nullptr);
  korvane::gtk::record_tester_actions(extension);
}
