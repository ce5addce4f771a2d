#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "chromium/chromium_site.h"
#include "shell/gtk/app_menu.h"
#include "shell/gtk/bridge_transport.h"
#include "shell/gtk/crash_recovery.h"
#include "shell/gtk/page_load.h"
#include "shell/gtk/site_activity.h"
#include "shell/gtk/tester_actions_script.h"
#include "shell/gtk/web_contexts.h"
#include "shell/gtk/x11_placement.h"
#include "shell/window_labels.h"

namespace korvane::gtk {
namespace {

constexpr auto settle_limit = std::chrono::milliseconds(1000);
constexpr auto refusal_limit = std::chrono::milliseconds(3000);
constexpr auto redraw_interval = std::chrono::milliseconds(200);

constexpr char page_given_up[] =
    "Korvane's page crashed three times within a minute, so it is not loaded again. Quit "
    "Korvane and start it again: your notes and captures are kept.";
constexpr char site_reloaded[] = "The site's page crashed and was loaded again";
constexpr char site_given_up[] =
    "The site's page crashed three times within a minute, so it is not loaded again. Show the "
    "site again from the checklist to try once more.";

Error no_such_window() { return Error{"The window is no longer open"}; }

int to_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// GTK applies moves and resizes on its next frame and the window manager may take its time:
// events are run until the change shows, so a caller reads back what it asked for.
void settle(const std::function<bool()>& done, std::chrono::milliseconds limit = settle_limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  gdk_display_sync(gdk_display_get_default());
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    if (!gtk_events_pending()) g_usleep(2000);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
}

void set_default_icon(const RgbaImage& icon) {
  if (icon.pixels.size() != std::size_t(icon.width) * icon.height * 4) return;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                               int(icon.height), int(icon.width) * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

std::string display_failure() {
  const char* display = std::getenv("DISPLAY");
  return display && *display ? std::string("cannot open the display ") + display
                             : "no display is set (DISPLAY is empty)";
}

// Wayland lets no window place itself and no program read another's pixels, and placing the
// two windows and capturing the site is the app's work: on a Wayland desktop with XWayland the
// windows are X windows, unless the user has chosen a backend. The variable, not
// gdk_set_allowed_backends, so that the capture tool, a child, sees the choice too.
void prefer_xwayland() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x_display = std::getenv("DISPLAY");
  if (wayland && *wayland && x_display && *x_display) setenv("GDK_BACKEND", "x11", 0);
}

// One Korvane per tester, the desktop's way (on Linux, the application's name on the session
// bus): the data folder names the tester, so that apps started on other data (the tests and
// benchmarks start several side by side, each with its own) are each their own. Without a
// session bus every start is its own, and the capture folder's lock keeps them apart.
std::string instance_id(const std::string& identifier) {
  const std::string data = g_get_user_data_dir();
  gchar* usual = g_build_filename(g_get_home_dir(), ".local", "share", nullptr);
  const bool usual_data = data == usual;
  g_free(usual);
  if (usual_data) return identifier;
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data.c_str(), -1);
  std::string id = identifier + ".data" + std::string(digest).substr(0, 16);
  g_free(digest);
  return id;
}

}  // namespace

GtkShell::GtkShell(ShellOptions options) : options_(options), gate_(*this) {}

GtkShell::~GtkShell() {
  close_chromium();
  for (unsigned source : signal_sources_) g_source_remove(source);
  // A window left open would keep its page, whose calls would then reach a shell that is gone.
  std::vector<GtkWindow*> open;
  for (const auto& [handle, window] : windows_) open.push_back(window.window);
  for (GtkWindow* window : open) gtk_widget_destroy(GTK_WIDGET(window));
  contexts_.reset();
  if (application_) g_object_unref(application_);
}

Status GtkShell::run_application(const AppConfig& config) {
  prefer_xwayland();
  if (!gtk_init_check(nullptr, nullptr)) return Error{display_failure()};
  config_ = &config;
  gate_.use_config(&config);
  take_kept_site_engine();
  g_set_application_name(config.identity.product_name.c_str());
  g_set_prgname(config.package.name.c_str());
  set_default_icon(config.window_icon);

  application_ = gtk_application_new(instance_id(config.identity.identifier).c_str(),
                                     G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "startup", G_CALLBACK(+[](GtkApplication* app, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     install_app_menu(app, *self->config_, [self] { self->quit_when_agreed(); });
                   }),
                   this);
  // A second start on the same data activates this one, which shows its window again.
  g_signal_connect(application_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     if (auto main = self->find_window(main_window))
                       return gtk_window_present(self->find(*main)->window);
                     for (const auto& settings : self->config_->windows)
                       self->create_configured_window(settings);
                   }),
                   this);
  GError* refused = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &refused)) {
    Error error{std::string("cannot register the application: ") + refused->message};
    g_error_free(refused);
    return error;
  }
  // The first of this tester's apps is told to show its window; this one does nothing more.
  if (!g_application_get_is_remote(G_APPLICATION(application_))) {
    auto contexts = WebContexts::create(config, [this](IncomingCall call, WebKitWebView* sender) {
      receive(std::move(call), sender);
    });
    if (!contexts) return contexts.error();
    contexts_ = std::move(contexts).value();
    contexts_->relay_site_console();
    if (options_.automation)
      contexts_->allow_automation(config, [this] {
        auto main = find_window(main_window);
        return main ? find(*main)->view : nullptr;
      });
    quit_on_end_signals();
  }
  g_application_run(G_APPLICATION(application_), 0, nullptr);
  close_chromium();
  gate_.use_config(nullptr);
  config_ = nullptr;
  return success();
}

void GtkShell::register_commands(Dispatcher dispatcher) {
  gate_.register_commands(std::move(dispatcher));
}

void GtkShell::ask_before_quitting(QuitQuestion question) { quit_question_ = std::move(question); }

void GtkShell::quit_when_agreed() {
  if (quit_dialog_) return quit();
  auto question = quit_question_ ? quit_question_() : std::nullopt;
  if (!question) return quit();
  ask_to_quit(*question);
}

// The question stands in a dialog of the application's own, so that Quit's key works in it too
// and quits.
void GtkShell::ask_to_quit(const std::string& question) {
  auto main = find_window(main_window);
  GtkWindow* parent = main ? find(*main)->window : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, "Quit",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog),
                       ("Quit " + config_->identity.product_name + "?").c_str());
  gtk_window_set_application(GTK_WINDOW(dialog), application_);
  quit_dialog_ = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, int answer, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     self->quit_dialog_ = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(shown));
                     if (answer == GTK_RESPONSE_ACCEPT) self->quit();
                   }),
                   this);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkShell::when_page_loaded(std::function<void()> callback) {
  page_loaded_ = std::move(callback);
}

void GtkShell::quit() {
  if (application_) g_application_quit(G_APPLICATION(application_));
}

// A logout, `kill` or a closed terminal (SIGTERM, SIGHUP, SIGINT) ends the event loop as the
// menu's Quit does, so start-up goes on to end a running recorder. A signal the app was started
// with ignored (nohup, a background job of a script) stays ignored, as shells expect. GLib's
// handler only wakes the loop: it blocks nothing, and children are started with every signal
// unblocked and at its default (commands/child_process.cpp). The handlers stay until the shell
// is destroyed, past start-up's exit path: a logout sends SIGTERM and SIGHUP together, and the
// second must not kill the app while it stops the recorder. SIGKILL still ends it at once; the
// capture tool then notices by itself that the app has gone.
void GtkShell::quit_on_end_signals() {
  if (!signal_sources_.empty()) return;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    auto quit = +[](gpointer data) -> gboolean {
      static_cast<GtkShell*>(data)->quit();
      return G_SOURCE_CONTINUE;
    };
    signal_sources_.push_back(g_unix_signal_add(signal_number, quit, this));
  }
}

void GtkShell::create_configured_window(const WindowSettings& settings) {
  GtkWidget* window = gtk_application_window_new(application_);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), to_pixels(settings.inner_size.width),
                              to_pixels(settings.inner_size.height));
  GdkGeometry limits{};
  limits.min_width = to_pixels(settings.min_inner_size.width);
  limits.min_height = to_pixels(settings.min_inner_size.height);
  auto hints = GDK_HINT_MIN_SIZE;
  if (settings.max_inner_size) {
    limits.max_width = to_pixels(settings.max_inner_size->width);
    limits.max_height = to_pixels(settings.max_inner_size->height);
    hints = GdkWindowHints(hints | GDK_HINT_MAX_SIZE);
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, hints);
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  if (settings.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  WebKitWebView* view = contexts_->new_app_view(options_.automation);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     if (event != WEBKIT_LOAD_FINISHED || !self->page_loaded_) return;
                     auto callback = std::exchange(self->page_loaded_, nullptr);
                     callback();
                   }),
                   this);
  reload_after_crashes(GTK_WINDOW(window), view, page_given_up);
  // Closing the checklist ends the tester's hold on the recording and on what the page has not
  // saved: it asks as quitting does, and quits once agreed.
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkShell*>(data);
                     auto question = self->quit_question_ ? self->quit_question_() : std::nullopt;
                     if (!question) return FALSE;
                     if (!self->quit_dialog_) self->ask_to_quit(*question);
                     return TRUE;
                   }),
                   this);
  add_window({settings.label, GTK_WINDOW(window), view, limits.min_width, limits.min_height});
  webkit_web_view_load_uri(view, page_url(settings.content).c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

Window GtkShell::add_window(OpenWindow open) {
  Window handle{next_window_id_++};
  GtkWindow* window = open.window;
  WebKitWebView* view = open.view;
  windows_[handle.id] = std::move(open);
  struct Closing {
    GtkShell* shell;
    std::uint64_t id;
  };
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* closing = static_cast<Closing*>(data);
        closing->shell->windows_.erase(closing->id);
      }),
      new Closing{this, handle.id},
      [](gpointer data, GClosure*) { delete static_cast<Closing*>(data); }, GConnectFlags(0));
  // A page may close its own window (window.close(), or a WebDriver session ending).
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  return handle;
}

GtkShell::OpenWindow* GtkShell::find(Window window) {
  auto found = windows_.find(window.id);
  return found == windows_.end() ? nullptr : &found->second;
}

std::optional<std::string> GtkShell::label_of(WebKitWebView* view) {
  for (const auto& [id, open] : windows_)
    if (open.view == view) return open.label;
  return std::nullopt;
}

std::optional<Window> GtkShell::find_window(std::string_view label) {
  if (chromium_ && label == site_window) return Window{chromium_window_};
  for (const auto& [id, open] : windows_)
    if (open.label == label) return Window{id};
  return std::nullopt;
}

Result<std::optional<ScreenInfo>> GtkShell::monitor_of(Window window) {
  // Chromium's window is on the screen the app placed it on, the main window's.
  if (is_chromium(window)) {
    auto main = find_window(main_window);
    if (!main) return std::optional<ScreenInfo>{};
    window = *main;
  }
  auto* open = find(window);
  if (!open) return no_such_window();
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(open->window));
  if (!surface) return std::optional<ScreenInfo>{};
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
  if (!monitor) return std::optional<ScreenInfo>{};
  GdkRectangle area, work_area;
  gdk_monitor_get_geometry(monitor, &area);
  // On X11, _NET_WORKAREA where the window manager sets it; otherwise the whole monitor.
  gdk_monitor_get_workarea(monitor, &work_area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return std::optional<ScreenInfo>{ScreenInfo{
      .width = std::uint32_t(area.width * scale),
      .height = std::uint32_t(area.height * scale),
      .x = area.x * scale,
      .y = area.y * scale,
      .scale_factor = double(scale),
      .work_x = work_area.x * scale,
      .work_y = work_area.y * scale,
      .work_width = std::uint32_t(work_area.width * scale),
      .work_height = std::uint32_t(work_area.height * scale),
  }};
}

Result<double> GtkShell::window_scale_factor(Window window) {
  if (is_chromium(window)) return main_scale();
  auto* open = find(window);
  if (!open) return no_such_window();
  return double(gtk_widget_get_scale_factor(GTK_WIDGET(open->window)));
}

namespace {

Result<GdkRectangle> frame_of(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface) return Error{"The window is not on the screen"};
  GdkRectangle frame;
  gdk_window_get_frame_extents(surface, &frame);
  // The frame the tester sees: a shadow around it is no part of the window.
  const int margin = invisible_frame_margin();
  if (frame.width > 2 * margin && frame.height > 2 * margin)
    frame = {frame.x + margin, frame.y + margin, frame.width - 2 * margin,
             frame.height - 2 * margin};
  return frame;
}

bool is_framed(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface) return false;
  GdkRectangle frame;
  gdk_window_get_frame_extents(surface, &frame);
  return frame.width > gdk_window_get_width(surface) ||
         frame.height > gdk_window_get_height(surface);
}

}  // namespace

// The frame, decorations included, in physical pixels.
Result<GtkShell::Frame> GtkShell::physical_frame(Window window) {
  if (is_chromium(window)) return chromium_frame(window, false);
  auto* open = find(window);
  if (!open) return no_such_window();
  auto frame = frame_of(open->window);
  if (!frame) return frame.error();
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(open->window));
  const GdkRectangle logical = frame.value();
  return Frame{{logical.x * scale, logical.y * scale},
               {std::uint32_t(logical.width * scale), std::uint32_t(logical.height * scale)}};
}

Result<PhysicalPosition> GtkShell::window_outer_position(Window window) {
  auto frame = physical_frame(window);
  if (!frame) return frame.error();
  return frame.value().position;
}

Result<PhysicalSize> GtkShell::window_outer_size(Window window) {
  auto frame = physical_frame(window);
  if (!frame) return frame.error();
  return frame.value().size;
}

Result<PhysicalPosition> GtkShell::window_inner_position(Window window) {
  if (is_chromium(window)) {
    auto page = chromium_frame(window, true);
    if (!page) return page.error();
    return page.value().position;
  }
  auto* open = find(window);
  if (!open) return no_such_window();
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(open->window));
  if (!surface) return Error{"The window is not on the screen"};
  if (auto pixels = x11_pixel_origin(surface)) return PhysicalPosition{pixels->x, pixels->y};
  int x = 0, y = 0;
  gdk_window_get_origin(surface, &x, &y);
  const int scale = gdk_window_get_scale_factor(surface);
  return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalSize> GtkShell::window_inner_size(Window window) {
  if (is_chromium(window)) {
    auto page = chromium_frame(window, true);
    if (!page) return page.error();
    return page.value().size;
  }
  auto* open = find(window);
  if (!open) return no_such_window();
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(open->window));
  if (!surface) return Error{"The window is not on the screen"};
  const int scale = gdk_window_get_scale_factor(surface);
  return PhysicalSize{std::uint32_t(gdk_window_get_width(surface) * scale),
                      std::uint32_t(gdk_window_get_height(surface) * scale)};
}

Result<LogicalSize> GtkShell::window_min_inner_size(Window window) {
  if (is_chromium(window)) return LogicalSize{};
  auto* open = find(window);
  if (!open) return no_such_window();
  return LogicalSize{double(open->min_width), double(open->min_height)};
}

Result<OpenedWindow> GtkShell::open_webview_window(std::string_view label, std::string_view url,
                                                   std::string_view title, LogicalPosition position,
                                                   LogicalSize inner_size) {
  if (!contexts_) return Error{"The application is not running"};
  if (find_window(label))
    return Error{"A window labelled " + std::string(label) + " is already open"};
  if (label == site_window && site_engine_ == "Chromium") {
    // Asked for afresh, as after the crashes that closed it: its crashes are counted anew.
    chromium_crashes_ = {};
    return open_chromium_window(url, position, inner_size);
  }
  GtkWidget* window = gtk_application_window_new(application_);
  // The site window shows the site alone: a menu bar would take its top rows from the page
  // and appear in every screenshot. The application's keys (Ctrl+W, Ctrl+Q) work without it.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  gtk_window_set_title(GTK_WINDOW(window), std::string(title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), to_pixels(inner_size.width),
                              to_pixels(inner_size.height));
  place_before_mapping(GTK_WINDOW(window), to_pixels(position.x), to_pixels(position.y));
  WebKitWebView* view = contexts_->new_site_view();
  record_activity(view);
  follow_loads(view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  reload_after_crashes(GTK_WINDOW(window), view, site_given_up, [view](bool reloaded) {
    note_crash(view, reloaded ? site_reloaded : site_given_up);
  });
  Window handle = add_window({std::string(label), GTK_WINDOW(window), view});
  load_page(view, std::string(url).c_str());
  gtk_widget_show_all(window);
  settle([&] { return !find(handle) || gtk_widget_get_mapped(window); });
  if (!find(handle)) return no_such_window();
  // A window manager frames a new window a moment after mapping it, and the caller sizes the
  // page by that frame (without a window manager this waits out the limit once).
  settle([&] { return !find(handle) || is_framed(GTK_WINDOW(window)); });
  if (!find(handle)) return no_such_window();
  // A window manager may place a new window by its own rule all the same (mutter centres one
  // that asked for a place under XWayland).
  Status placement =
      move_frame(handle, {to_pixels(position.x), to_pixels(position.y)}, std::nullopt);
  if (!find(handle)) return no_such_window();
  return OpenedWindow{handle, std::move(placement)};
}

// Either engine shows the previous page until the new one commits, which a slow site puts off
// for as long as it takes to answer: the tester would take the previous test's page for this one.
Status GtkShell::load_url(Window window, std::string_view url) {
  if (is_chromium(window)) {
    (void)chromium_->show_empty_page();
    return chromium_->navigate(std::string(url));
  }
  auto* open = find(window);
  if (!open) return no_such_window();
  show_page_again(open->window, open->view);
  load_page(open->view, "about:blank");
  settle([&] { return !find(window) || !gtk::page_loading(find(window)->view); });
  open = find(window);
  if (!open) return no_such_window();
  load_page(open->view, std::string(url).c_str());
  return success();
}

Result<bool> GtkShell::page_loading(Window window) {
  if (is_chromium(window)) return chromium_->loading();
  auto* open = find(window);
  if (!open) return no_such_window();
  return gtk::page_loading(open->view);
}

Status GtkShell::focus_window(Window window) {
  if (is_chromium(window)) return chromium_->bring_to_front();
  auto* open = find(window);
  if (!open) return no_such_window();
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(open->window));
  const bool minimised = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
  if (gtk_widget_get_visible(GTK_WIDGET(open->window)) && !minimised)
    gtk_window_present(open->window);
  return success();
}

Status GtkShell::set_window_position(Window window, LogicalPosition position) {
  if (is_chromium(window)) return move_chromium_window(position, std::nullopt);
  auto* open = find(window);
  if (!open) return no_such_window();
  const FramePlace place{to_pixels(position.x), to_pixels(position.y)};
  const auto before = frame_now(window);
  gtk_window_move(open->window, place.x, place.y);
  return move_frame(window, place, before);
}

std::optional<GtkShell::FramePlace> GtkShell::frame_now(Window window) {
  auto* open = find(window);
  auto frame = open ? frame_of(open->window) : Result<GdkRectangle>(no_such_window());
  if (!frame) return std::nullopt;
  return FramePlace{frame.value().x, frame.value().y};
}

// Waits for the frame to reach its place, and where the window manager did not take the window's
// own request, insists in the way it honours: a pager's request (mutter, KWin), or mapping the
// window again there where it places only at mapping (Weston), though never for a window it has
// just mapped (no `before`). Weston may still be placing the window after a resize when the move
// is asked, so a frame that moved, but not to its place, is mapped again too. A frame still
// elsewhere after all that, and a wait for it to show, is the window manager's refusal, and
// fails.
Status GtkShell::move_frame(Window window, FramePlace place, std::optional<FramePlace> before) {
  auto* open = find(window);
  if (!open) return no_such_window();
  if (!can_be_placed(open->window)) return Error{"This desktop lets no window place itself"};
  auto there = [&] {
    auto frame = frame_now(window);
    return !frame || *frame == place;
  };
  settle(there);
  open = find(window);
  if (!open) return no_such_window();
  if (there()) return success();
  if (!places_only_at_mapping()) {
    ask_to_move(open->window, place.x, place.y);
    settle(there);
  } else if (before) {
    // Under load Weston sometimes places the window mapped again by its own rule after all:
    // it is asked again, a few times, before the place counts as refused.
    constexpr int mappings = 3;
    for (int attempt = 0; attempt < mappings && !there(); ++attempt) {
      auto* still = find(window);
      if (!still) break;
      GtkWindow* shown = still->window;
      map_again_at(shown, place.x, place.y);
      settle([&] { return !find(window) || gtk_widget_get_mapped(GTK_WIDGET(shown)); });
      settle(there);
    }
  }
  if (!find(window)) return no_such_window();
  wait_to_show(window, there);
  if (!there()) return Error{"The window manager kept the window where it had placed it"};
  return success();
}

// Weston tells X where it shows a window only once the window draws again (up to 2 s after the
// map here, and never for a page that stays still): the window is made to draw until its place
// shows, so that a frame still elsewhere after that is the window manager's refusal. Other
// window managers tell at once; the bridge's calls wait meanwhile, so they are not waited for.
void GtkShell::wait_to_show(Window window, const std::function<bool()>& there) {
  if (!places_only_at_mapping()) return;
  const auto give_up = std::chrono::steady_clock::now() + refusal_limit;
  while (!there() && std::chrono::steady_clock::now() < give_up) {
    auto* shown = find(window);
    if (!shown) return;
    gtk_widget_queue_draw(GTK_WIDGET(shown->window));
    settle(there, redraw_interval);
  }
}

Status GtkShell::set_window_size(Window window, LogicalSize inner_size) {
  if (is_chromium(window)) return move_chromium_window(std::nullopt, inner_size);
  auto* open = find(window);
  if (!open) return no_such_window();
  const int width = to_pixels(inner_size.width), height = to_pixels(inner_size.height);
  // The window's limits take what they refuse off the change; what is left is final.
  const int final_width = std::max(width, open->min_width);
  const int final_height = std::max(height, open->min_height);
  gtk_window_resize(open->window, width, height);
  settle([&] {
    auto* still = find(window);
    if (!still) return true;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(still->window));
    return surface && gdk_window_get_width(surface) == final_width &&
           gdk_window_get_height(surface) == final_height;
  });
  return find(window) ? success() : Status(no_such_window());
}

Result<std::vector<ActivityEvent>> GtkShell::take_activity(Window window) {
  if (is_chromium(window)) {
    auto events = chromium_left_.take();
    for (auto& event : chromium_->take_activity()) events.push_back(std::move(event));
    return events;
  }
  auto* open = find(window);
  if (!open) return no_such_window();
  return gtk::take_activity(open->view);
}

Status GtkShell::copy_text(std::string_view text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Error{"There is no display to copy to"};
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return success();
}

std::string GtkShell::engine_version() {
  if (site_engine_ == "Chromium")
    return chromium_                   ? chromium_->version()
           : chromium_version_.empty() ? "Chromium"
                                       : chromium_version_;
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

Result<std::string> GtkShell::window_title(Window window) {
  if (is_chromium(window)) return std::string("Site under test");
  auto* open = find(window);
  if (!open) return no_such_window();
  const char* title = gtk_window_get_title(open->window);
  return std::string(title ? title : "");
}

Result<std::string> GtkShell::window_address(Window window) {
  auto* open = find(window);
  if (!open) return no_such_window();
  const char* address = webkit_web_view_get_uri(open->view);
  return std::string(address ? address : "");
}

// Through xdg-open, which hands the address to whatever browser the desktop names, also where
// GIO knows no handler for the scheme. The address is one argument: no shell reads it.
Status GtkShell::open_in_browser(std::string_view address) {
  const std::string target(address);
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error))
    return Error{"Your browser could not be opened: " + std::string(error->message)};
  return success();
}

void GtkShell::receive(IncomingCall call, WebKitWebView* sender) {
  call.sender_window = label_of(sender);
  // A sender that is no longer one of our windows may be gone: it is not asked for its page.
  if (call.sender_window) {
    const char* page = webkit_web_view_get_uri(sender);
    call.sender_page = page ? page : "";
  }
  gate_.receive(std::move(call));
}

}  // namespace korvane::gtk

namespace korvane::gtk {

bool GtkShell::is_chromium(Window window) const {
  return chromium_ && window.id == chromium_window_;
}

double GtkShell::main_scale() {
  auto main = find_window(main_window);
  auto* open = main ? find(*main) : nullptr;
  return open ? double(gtk_widget_get_scale_factor(GTK_WIDGET(open->window))) : 1.0;
}

std::vector<std::string> GtkShell::site_engines() {
  std::vector<std::string> engines{"WebKit"};
  if (chromium::find_chromium()) engines.push_back("Chromium");
  return engines;
}

Result<std::optional<std::string>> GtkShell::choose_site_engine(std::string_view engine) {
  const auto engines = site_engines();
  if (std::find(engines.begin(), engines.end(), engine) == engines.end())
    return Error{"No such browser here: " + std::string(engine)};
  std::optional<std::string> shown;
  if (engine != site_engine_) {
    if (chromium_) {
      shown = chromium_->address();
      close_chromium();
    } else if (auto site = find_window(site_window)) {
      auto* open = find(*site);
      const char* uri = webkit_web_view_get_uri(open->view);
      if (uri) shown = uri;
      gtk_widget_destroy(GTK_WIDGET(open->window));
    }
  }
  site_engine_ = std::string(engine);
  gchar* kept = kept_site_engine_file();
  g_file_set_contents(kept, site_engine_.c_str(), -1, nullptr);
  g_free(kept);
  return shown;
}

// The tester's choice of browser is kept beside the app's other data for the next start; a
// browser no longer installed gives way to WebKit.
gchar* GtkShell::kept_site_engine_file() {
  return g_build_filename(g_get_user_data_dir(), "korvane", "site-engine", nullptr);
}

void GtkShell::take_kept_site_engine() {
  gchar* kept = kept_site_engine_file();
  gchar* engine = nullptr;
  if (g_file_get_contents(kept, &engine, nullptr, nullptr)) {
    const auto engines = site_engines();
    if (std::find(engines.begin(), engines.end(), engine) != engines.end()) site_engine_ = engine;
  }
  g_free(engine);
  g_free(kept);
}

// Chromium's window as the window manager shows it, read off its X window: its DevTools bounds
// are not where the frame stands under a compositing window manager (docs/platforms.md).
// Without an X window (a browser attached to), its bounds, in the desktop's logical pixels.
Result<GtkShell::Frame> GtkShell::chromium_frame(Window window, bool page) {
  if (!is_chromium(window)) return no_such_window();
  if (auto x11 = chromium_x11_window(false)) return chromium_x11_frame(*x11, page);
  auto bounds = page ? chromium_->page_bounds() : chromium_->window_bounds();
  if (!bounds) return bounds.error();
  const double scale = main_scale();
  const auto& b = bounds.value();
  return Frame{{int(b.left * scale), int(b.top * scale)},
               {std::uint32_t(b.width * scale), std::uint32_t(b.height * scale)}};
}

// The browser's X window, found once the window manager has taken it, which may be a moment
// after its page is there: `wait` waits for that. None off X11.
std::optional<OtherWindow> GtkShell::chromium_x11_window(bool wait) {
  const auto group = chromium_->process_group();
  if (chromium_x11_ || !group || !can_find_other_windows()) return chromium_x11_;
  constexpr auto mapping_limit = std::chrono::seconds(10);
  settle(
      [&] {
        chromium_x11_ = x11_window_of_process_group(*group);
        return chromium_x11_.has_value() || !wait;
      },
      mapping_limit);
  // Chromium draws its shadow only a moment after its window is mapped where a compositor runs,
  // keeping the X window's size, so its frame shrinks inside: it is placed again then.
  if (chromium_x11_)
    chromium_shadow_watch_ = std::make_unique<ShadowWatch>(*chromium_x11_, [this] {
      g_idle_add(
          +[](gpointer data) -> gboolean {
            auto* self = static_cast<GtkShell*>(data);
            if (self->chromium_ && self->chromium_x11_)
              (void)self->place_chromium_x11_window(*self->chromium_x11_);
            return G_SOURCE_REMOVE;
          },
          this);
    });
  return chromium_x11_;
}

Result<GtkShell::Frame> GtkShell::chromium_x11_frame(OtherWindow x11, bool page) {
  auto frame = visible_frame_of(x11);
  if (!frame) return Error{"Chromium's window is not on the screen"};
  if (!page)
    return Frame{{frame->x, frame->y}, {std::uint32_t(frame->width), std::uint32_t(frame->height)}};
  auto size = chromium_->page_size();
  if (!size) return size.error();
  const double scale = main_scale();
  const int width = int(size.value().width * scale), height = int(size.value().height * scale);
  // Inside the frame Chromium draws, equal borders at the sides and below, its title bar above;
  // inside the window manager's, the page fills the window below the title bar.
  const int side = std::max(0, (frame->width - width) / 2);
  const int top = std::max(0, frame->height - height - side);
  return Frame{{frame->x + side, frame->y + top}, {std::uint32_t(width), std::uint32_t(height)}};
}

// Moves or sizes Chromium's window, the size given for the page inside its frame.
Status GtkShell::move_chromium_window(std::optional<LogicalPosition> position,
                                      std::optional<LogicalSize> inner_size) {
  if (position) chromium_position_ = *position;
  if (inner_size) chromium_size_ = *inner_size;
  if (auto x11 = chromium_x11_window(true)) return place_chromium_x11_window(*x11);
  auto window = chromium_->window_bounds();
  if (!window) return window.error();
  chromium::Bounds wanted = window.value();
  if (position) {
    wanted.left = to_pixels(position->x);
    wanted.top = to_pixels(position->y);
  }
  if (inner_size) {
    auto page = chromium_->page_bounds();
    if (!page) return page.error();
    wanted.width = to_pixels(inner_size->width) + window.value().width - page.value().width;
    wanted.height = to_pixels(inner_size->height) + window.value().height - page.value().height;
  }
  // The window manager has the last word on where a window stands, as for our own windows;
  // one that places a window as it maps it undoes a request made just before, so it is asked
  // again before the place counts as refused.
  constexpr int requests = 3;
  bool there = false;
  // Chromium takes the place it asked for at its start for where its window stands, though the
  // window manager put the new window where its own rule says (xfwm4: (0, 0)), and a request
  // for that same place changes nothing: it is first asked one pixel aside.
  if (position) {
    chromium::Bounds aside = wanted;
    aside.top += 1;
    (void)chromium_->set_window_bounds(aside);
  }
  for (int request = 0; request < requests && !there && chromium_; ++request) {
    auto moved = chromium_->set_window_bounds(wanted);
    if (!moved) return moved;
    if (!position) return success();
    settle([&] {
      auto now =
          chromium_ ? chromium_->window_bounds() : Result<chromium::Bounds>(no_such_window());
      there = now && now.value().left == wanted.left && now.value().top == wanted.top;
      return there || !now;
    });
  }
  if (!there) return Error{"The window manager kept the window where it had placed it"};
  return success();
}

// Places Chromium's frame where it was last asked to stand, at the size asked for its page, as
// the WebKit window's is placed, by the window manager; never past the work area's bottom or
// right, where a window manager would move it (mutter moves a frame too tall for the place to
// the top). One that counts the shadow inside the window otherwise than asked is asked again,
// the request corrected by how far it missed.
Status GtkShell::place_chromium_x11_window(OtherWindow x11) {
  const auto now = visible_frame_of(x11);
  if (!now) return Error{"Chromium's window is not on the screen"};
  auto page = chromium_->page_size();
  if (!page) return page.error();
  const double scale = main_scale();
  VisibleFrame wanted{
      to_pixels(chromium_position_.x * scale), to_pixels(chromium_position_.y * scale),
      to_pixels(chromium_size_.width * scale) + now->width - to_pixels(page.value().width * scale),
      to_pixels(chromium_size_.height * scale) + now->height -
          to_pixels(page.value().height * scale)};
  auto screen = monitor_of(Window{chromium_window_});
  if (screen && screen.value()) {
    const ScreenInfo& area = *screen.value();
    wanted.width = std::min(wanted.width, area.work_x + int(area.work_width) - wanted.x);
    wanted.height = std::min(wanted.height, area.work_y + int(area.work_height) - wanted.y);
  }
  constexpr int requests = 3;
  VisibleFrame asked = wanted;
  std::optional<VisibleFrame> got;
  for (int request = 0; request < requests && got != wanted; ++request) {
    if (got) {
      asked.x += wanted.x - got->x;
      asked.y += wanted.y - got->y;
      asked.width += wanted.width - got->width;
      asked.height += wanted.height - got->height;
    }
    ask_to_place(x11, asked);
    settle([&] {
      got = visible_frame_of(x11);
      return !got || got == wanted;
    });
    if (!got) return Error{"Chromium's window is not on the screen"};
  }
  if (got != wanted) return Error{"The window manager kept the window where it had placed it"};
  return success();
}

Result<OpenedWindow> GtkShell::open_chromium_window(std::string_view url, LogicalPosition position,
                                                    LogicalSize inner_size) {
  auto program = chromium::find_chromium();
  if (!program) return Error{"Chromium is not installed"};
  gchar* folder = g_build_filename(g_get_user_data_dir(), "korvane", "chromium", nullptr);
  const std::string data_folder = folder;
  g_free(folder);
  if (g_mkdir_with_parents(data_folder.c_str(), 0700) != 0)
    return Error{"Cannot make the folder " + data_folder};
  const chromium::LaunchPlan plan{.program = *program,
                                  .data_folder = data_folder,
                                  .url = std::string(url),
                                  .x = to_pixels(position.x),
                                  .y = to_pixels(position.y),
                                  .width = to_pixels(inner_size.width),
                                  .height = to_pixels(inner_size.height),
                                  .as_root = geteuid() == 0,
                                  .small_shared_memory = chromium::shared_memory_is_small()};
  auto site =
      chromium::ChromiumSite::open(plan, tester_actions_script, data_folder + "/browser.log");
  if (!site) return site.error();
  chromium_ = std::move(site).value();
  chromium_version_ = chromium_->version();
  chromium_window_ = next_window_id_++;
  chromium_watch_ = g_unix_fd_add(
      chromium_->readable_descriptor(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](gint, GIOCondition, gpointer data) -> gboolean {
        return static_cast<GtkShell*>(data)->read_chromium() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this);
  chromium_->on_page_crash([this] {
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<GtkShell*>(data);
          if (self->chromium_ && self->chromium_->take_page_crash()) self->recover_chromium(true);
          return G_SOURCE_REMOVE;
        },
        this);
  });
  const Window handle{chromium_window_};
  Status placement = move_chromium_window(position, inner_size);
  return OpenedWindow{handle, std::move(placement)};
}

// Whether the browser's pipe is still to be read. A window the tester closed (Chromium then
// ends) stays closed, for "Show the site" to open again; a crash is not the tester's doing.
bool GtkShell::read_chromium() {
  const bool open = chromium_->read_available();
  if (open && !chromium_->take_page_crash()) return true;
  if (open || !chromium_->window_closed()) return recover_chromium(open);
  close_chromium();
  return false;
}

// As the WebKit window does after its web process ends: the site at its address again, a page
// by its renderer, a browser that ended by starting it again, until the third crash within a
// minute. The site's activity tells each crash and what became of the site. Whether the same
// browser goes on.
bool GtkShell::recover_chromium(bool browser_open) {
  const auto crashed_at = std::chrono::system_clock::now();
  const std::string address = chromium_->address();
  const bool again = !address.empty() && chromium_crashes_.may_reload(ReloadLimit::Clock::now());
  for (auto& event : chromium_->take_activity()) chromium_left_.add(std::move(event));
  if (again && browser_open && chromium_->navigate(address)) {
    note_chromium_crash(crashed_at, site_reloaded);
    return true;
  }
  close_chromium();
  const bool started = again && open_chromium_window(address, chromium_position_, chromium_size_);
  note_chromium_crash(crashed_at, started ? site_reloaded : site_given_up);
  return false;
}

void GtkShell::note_chromium_crash(std::chrono::system_clock::time_point time, std::string text) {
  ActivityEvent event;
  event.kind = ActivityEvent::Kind::crash;
  event.time = time;
  event.text = std::move(text);
  chromium_left_.add(std::move(event));
}

void GtkShell::close_chromium() {
  if (chromium_watch_) g_source_remove(std::exchange(chromium_watch_, 0));
  chromium_.reset();
  chromium_window_ = 0;
  chromium_shadow_watch_.reset();
  chromium_x11_.reset();
}

std::optional<Result<Bytes>> GtkShell::page_picture(Window window) {
  if (!is_chromium(window)) return std::nullopt;
  return chromium_->page_png();
}

}  // namespace korvane::gtk
