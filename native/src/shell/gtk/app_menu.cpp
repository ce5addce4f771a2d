/*
 * Builds the GTK menu bar (the app's own menu, File and Edit) and binds each item to an
 * application action. A MenuContext on the heap, attached to the application, carries the product
 * name, version and quit callback that every action handler reads as its user data.
 * install_app_menu registers the action table with that context, sets Ctrl+Q and Ctrl+W as
 * accelerators and hands the finished menu model to the application. Edit items send WebKit
 * editing commands to the web view filling the active window, and do nothing when there is none.
 */
#include "shell/gtk/app_menu.h"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

namespace korvane::gtk {
namespace {

// Owned by the application once attached under "korvane-menu"; its deleter frees it when that data
// is destroyed.
struct MenuContext {
  GtkApplication* application;
  std::string name;
  std::string version;
  std::function<void()> quit;
};

// May be null when no window of the application is active; every caller checks.
GtkWindow* active_window(gpointer data) {
  return gtk_application_get_active_window(static_cast<MenuContext*>(data)->application);
}

// Only a window whose single child is a WebKitWebView counts; any other child, or no active
// window, gives null.
WebKitWebView* active_web_view(gpointer data) {
  GtkWindow* window = active_window(data);
  GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// How the app quits is left to the callback given to install_app_menu.
void quit(GSimpleAction*, GVariant*, gpointer data) { static_cast<MenuContext*>(data)->quit(); }

void close_window(GSimpleAction*, GVariant*, gpointer data) {
  if (GtkWindow* window = active_window(data)) gtk_window_close(window);
}

// With no active window the dialog has no parent.
void about(GSimpleAction*, GVariant*, gpointer data) {
  auto* context = static_cast<MenuContext*>(data);
  gtk_show_about_dialog(active_window(data), "program-name", context->name.c_str(), "version",
                        context->version.c_str(), nullptr);
}

// The editing keys reach the webview by themselves; the menu items act on the focused one.
template <const char* command>
void edit(GSimpleAction*, GVariant*, gpointer data) {
  if (WebKitWebView* view = active_web_view(data))
    webkit_web_view_execute_editing_command(view, command);
}

// Each command gets a named array with static storage so it can be a template argument of edit; a
// string literal cannot be one.
constexpr char undo_command[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char redo_command[] = WEBKIT_EDITING_COMMAND_REDO;
constexpr char cut_command[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char copy_command[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char paste_command[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char select_all_command[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;

// Added to the application's action map, each name is reached as "app.<name>" by menus and
// accelerators; none takes a parameter or state.
const GActionEntry actions[] = {
    {"quit", quit, nullptr, nullptr, nullptr, {}},
    {"close-window", close_window, nullptr, nullptr, nullptr, {}},
    {"about", about, nullptr, nullptr, nullptr, {}},
    {"undo", edit<undo_command>, nullptr, nullptr, nullptr, {}},
    {"redo", edit<redo_command>, nullptr, nullptr, nullptr, {}},
    {"cut", edit<cut_command>, nullptr, nullptr, nullptr, {}},
    {"copy", edit<copy_command>, nullptr, nullptr, nullptr, {}},
    {"paste", edit<paste_command>, nullptr, nullptr, nullptr, {}},
    {"select-all", edit<select_all_command>, nullptr, nullptr, nullptr, {}},
};

// Returns a new menu that the caller must release; add_submenu does.
GMenu* section(std::initializer_list<std::pair<const char*, const char*>> items) {
  GMenu* menu = g_menu_new();
  for (auto [label, action] : items) g_menu_append(menu, label, action);
  return menu;
}

// The bar keeps its own reference to the submenu, so dropping ours leaves the bar its owner.
void add_submenu(GMenu* bar, const char* label, GMenu* menu) {
  g_menu_append_submenu(bar, label, G_MENU_MODEL(menu));
  g_object_unref(menu);
}

}  // namespace

void install_app_menu(GtkApplication* application, const AppConfig& config,
                      std::function<void()> quit) {
  auto* context = new MenuContext{application, config.identity.product_name,
                                  config.identity.version.text(), std::move(quit)};
  g_object_set_data_full(G_OBJECT(application), "korvane-menu", context,
                         [](gpointer data) { delete static_cast<MenuContext*>(data); });
  g_action_map_add_action_entries(G_ACTION_MAP(application), actions, G_N_ELEMENTS(actions),
                                  context);

  // Accelerator lists must end with null.
  const char* quit_keys[] = {"<Primary>q", nullptr};
  const char* close_keys[] = {"<Primary>w", nullptr};
  gtk_application_set_accels_for_action(application, "app.quit", quit_keys);
  gtk_application_set_accels_for_action(application, "app.close-window", close_keys);

  const std::string about_label = "About " + config.identity.product_name;
  GMenu* bar = g_menu_new();
  add_submenu(bar, config.identity.product_name.c_str(),
              section({{about_label.c_str(), "app.about"}, {"Quit", "app.quit"}}));
  add_submenu(bar, "File", section({{"Close Window", "app.close-window"}}));
  add_submenu(bar, "Edit",
              section({{"Undo", "app.undo"},
                       {"Redo", "app.redo"},
                       {"Cut", "app.cut"},
                       {"Copy", "app.copy"},
                       {"Paste", "app.paste"},
                       {"Select All", "app.select-all"}}));
  // The application keeps its own reference to the model, so ours is dropped next.
  gtk_application_set_menubar(application, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

}  // namespace korvane::gtk
