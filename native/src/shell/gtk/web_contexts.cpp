/*
 * Builds and owns the two WebKit contexts, one for the app's own pages and one for the site under
 * test, each storing data and cache in private folders under the user's data and cache
 * directories. `create` makes the folders and the app context, wires the app scheme and an
 * optional page interface script, and hands both to the object. The site context is made only on
 * the first `new_site_view`, so `relay_site_console` must be called before that for the extension
 * directory to apply. `allow_automation` lets a WebDriver session obtain a view through the
 * callback it stores.
 */
#include "shell/gtk/web_contexts.h"

#include <cerrno>
#include <cstring>

#include "shell/gtk/web_policies.h"

namespace korvane::gtk {
namespace {

constexpr char storage_folder[] = "korvane";
constexpr char site_folder[] = "site";
constexpr char site_extension_folder[] = "../lib/korvane/site-extension";

// The page's token is kept in its storage, so only the user may look inside.
Result<std::string> private_folder(const std::string& path) {
  // A folder that already exists counts as success; errno is read straight away, before any other
  // call can change it.
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
    return Error{"Cannot create " + path + ": " + std::strerror(errno)};
  return path;
}

Result<StorageFolders> storage_folders(const std::string& sub_folder) {
  auto join = [&](const char* base) {
    // g_build_filename skips empty elements, so the app's sub folder "" gives e.g.
    // ~/.local/share/korvane, and the site's gives ~/.local/share/korvane/site.
    gchar* path = g_build_filename(base, storage_folder, sub_folder.c_str(), nullptr);
    std::string joined = path;
    g_free(path);
    return joined;
  };
  auto data = private_folder(join(g_get_user_data_dir()));
  if (!data) return data.error();
  // Data is made first; if it fails, the cache folder is never created.
  auto cache = private_folder(join(g_get_user_cache_dir()));
  if (!cache) return cache.error();
  return StorageFolders{data.value(), cache.value()};
}

WebKitWebContext* context_storing_in(const StorageFolders& folders) {
  auto* manager = static_cast<WebKitWebsiteDataManager*>(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", folders.data.c_str(),
                   "base-cache-directory", folders.cache.c_str(), nullptr));
  // WebKit keeps cookies in memory unless told where to store them, and a tester who logged in
  // to the site under test expects to be logged in on the next run.
  gchar* cookies = g_build_filename(folders.data.c_str(), "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager, so dropping this one leaves the manager
  // alive with it.
  g_object_unref(manager);
  return context;
}

// The console relay ships beside the executable, wherever it is installed.
std::string site_extension_path() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  // An empty path makes `relay_site_console` store nothing, and `new_site_view` then sets no
  // extension directory.
  if (!exe) return "";
  gchar* folder = g_path_get_dirname(exe);
  // The relative part is joined to the executable's folder, e.g. /usr/bin gives
  // /usr/bin/../lib/korvane/site-extension.
  gchar* path = g_build_filename(folder, site_extension_folder, nullptr);
  std::string joined = path;
  g_free(path);
  g_free(folder);
  g_free(exe);
  return joined;
}

}  // namespace

Result<std::unique_ptr<WebContexts>> WebContexts::create(const AppConfig& config,
                                                         CallReceiver deliver) {
  // Both folder sets are checked before any context is made, so a failure leaves nothing to
  // release.
  auto app_folders = storage_folders("");
  if (!app_folders) return app_folders.error();
  auto site_folders = storage_folders(site_folder);
  if (!site_folders) return site_folders.error();
  WebKitWebContext* app = context_storing_in(app_folders.value());
  install_app_scheme(app, config.serve_page, std::move(deliver));
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (config.security.global_page_interface) {
    WebKitUserScript* script = new_page_interface_script();
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The object takes over the context and content manager references and releases them in its
  // destructor.
  return std::unique_ptr<WebContexts>(
      new WebContexts(app, content, std::move(site_folders).value()));
}

WebContexts::WebContexts(WebKitWebContext* app, WebKitUserContentManager* content,
                         StorageFolders site_folders)
    : app_(app), app_content_(content), site_folders_(std::move(site_folders)) {}

WebContexts::~WebContexts() {
  g_object_unref(app_content_);
  // The site context exists only once a site view has been made.
  if (site_) g_object_unref(site_);
  g_object_unref(app_);
}

void WebContexts::allow_automation(const AppConfig& config, std::function<WebKitWebView*()> view) {
  automation_view_ = std::move(view);
  automation_name_ = config.package.name;
  automation_version_ = config.identity.version;
  webkit_web_context_set_automation_allowed(app_, TRUE);
  // This object is the handlers' data, and they read the name, version and view callback when a
  // session starts, not when this runs.
  g_signal_connect(
      app_, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<WebContexts*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->automation_name_.c_str());
        const auto& v = self->automation_version_;
        webkit_application_info_set_version(info, v.major, v.minor, v.patch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                           return static_cast<WebContexts*>(data)->automation_view_();
                         }),
                         data);
      }),
      this);
}

// Only remembered here; it takes effect when the site context is first created.
void WebContexts::relay_site_console() { site_extensions_ = site_extension_path(); }

WebKitWebView* WebContexts::new_app_view(bool controlled_by_automation) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_, "user-content-manager", app_content_,
                   "is-controlled-by-automation", controlled_by_automation, nullptr));
  keep_on_app_pages(view);
  return view;
}

// Each context runs a network process of its own, so the site's starts with the first site
// window rather than with the app.
WebKitWebView* WebContexts::new_site_view() {
  if (!site_) {
    site_ = context_storing_in(site_folders_);
    refuse_downloads(site_);
    if (!site_extensions_.empty())
      webkit_web_context_set_web_extensions_directory(site_, site_extensions_.c_str());
  }
  // Site views get no user content manager, so the page interface script is added to app views
  // only.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", site_, nullptr));
  deny_desktop_requests(view);
  return view;
}

}  // namespace korvane::gtk
