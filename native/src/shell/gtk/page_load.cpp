#include "shell/gtk/page_load.h"

namespace korvane::gtk {
namespace {

constexpr const char* load_key = "korvane-page-load";

// `asked`: a load asked for and not started yet. A load it replaces ends only then (called
// off), and that end must not count as the end of the new one.
enum class LoadState { idle, asked, loading };

LoadState state_of(WebKitWebView* view) {
  return LoadState(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), load_key)));
}

void set_state(WebKitWebView* view, LoadState state) {
  g_object_set_data(G_OBJECT(view), load_key, GINT_TO_POINTER(int(state)));
}

// WebKit ends every load, a failed one too, with FINISHED.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) set_state(view, LoadState::loading);
  if (event == WEBKIT_LOAD_FINISHED && state_of(view) == LoadState::loading)
    set_state(view, LoadState::idle);
}

}  // namespace

void follow_loads(WebKitWebView* view) {
  set_state(view, LoadState::idle);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void load_page(WebKitWebView* view, const char* uri) {
  set_state(view, LoadState::asked);
  webkit_web_view_load_uri(view, uri);
}

bool page_loading(WebKitWebView* view) { return state_of(view) != LoadState::idle; }

}  // namespace korvane::gtk
