/*
 * Builds and runs a GTK top-level window that holds one WebKit view. open creates the window,
 * applies the config's geometry, behaviour and icon, creates the view and connects its signals,
 * passing this object as their data. It then starts the first load through load_program_uri. The
 * handlers send events back through the hooks: window destruction clears the pointers and calls
 * destroyed, a committed page calls page_committed, a web process that ends triggers a bounded
 * reload, and navigation goes through decide_navigation. Signal connections are removed by the
 * destructor and on_destroy, so no handler runs after the object is gone.
 */
#include "shell/gtk_window.h"

#include <cstdio>

#include "shell/navigation_policy.h"
#include "shell/render_policy.h"
#include "shell/scheme_response.h"

namespace trelvik::shell {

// Leading slashes are stripped, so "/index.html" and "index.html" both become kAppOrigin plus
// "/index.html". An empty file gives the origin plus "/".
std::string app_url(std::string_view file) {
  while (file.starts_with('/')) file.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(file);
}

namespace {

void apply_geometry(GtkWindow* window, const WindowConfig& c) {
  gtk_window_set_default_size(window, static_cast<int>(c.width), static_cast<int>(c.height));
  GdkGeometry hints{};
  int mask = 0;
  // If only one minimum is given, the other is 0. A missing maximum becomes G_MAXSHORT, which
  // leaves that dimension unbounded.
  if (c.min_width || c.min_height) {
    hints.min_width = static_cast<int>(c.min_width.value_or(0));
    hints.min_height = static_cast<int>(c.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    hints.max_width = static_cast<int>(c.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(c.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  // Hints are set only when some bound is given, so a window without bounds gets no geometry
  // hints.
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  // An explicit position needs both x and y; otherwise the window is centred only if the config
  // asks for it.
  if (c.x && c.y) gtk_window_move(window, static_cast<int>(*c.x), static_cast<int>(*c.y));
  else if (c.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

void apply_behaviour(GtkWindow* window, const WindowConfig& c) {
  gtk_window_set_title(window, c.title.c_str());
  gtk_window_set_resizable(window, c.resizable);
  gtk_window_set_decorated(window, c.decorations);
  gtk_window_set_deletable(window, c.closable);
  gtk_window_set_focus_on_map(window, c.focus);
  gtk_window_set_accept_focus(window, c.focusable);
  gtk_window_set_keep_above(window, c.always_on_top);
  gtk_window_set_keep_below(window, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
  if (c.visible_on_all_workspaces) gtk_window_stick(window);
  // Maximize and fullscreen may be requested before the window is shown; GTK applies them when it
  // appears.
  if (c.maximized) gtk_window_maximize(window);
  if (c.fullscreen) gtk_window_fullscreen(window);
}

void apply_icon(GtkWindow* window, std::span<const std::uint8_t> rgba, int size) {
  // The buffer must hold exactly size×size RGBA pixels. A size of 32 needs 4096 bytes, and
  // anything else silently skips the icon.
  if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return;
  // The pixels are the program's constant data, so the pixbuf may point at them.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                             size * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  // The window keeps its own reference to the icon, so the local one is released.
  g_object_unref(icon);
}

WebKitWebView* make_view(const WindowConfig& c, WebKitWebContext* context,
                         WebKitUserContentManager* content, bool automation) {
  // Each view gets its own settings: JavaScript follows the config, developer extras and
  // back-forward gestures are off, and clipboard access from scripts is allowed.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // With a GPU WebKit composites with it as usual; without one, CPU painting is both the faster
  // start and the faster steady state.
  static const bool gpu = has_gpu_render_node();
  // The GPU probe runs once per process, and every later view reuses the result.
  if (!gpu)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", automation, nullptr));
  // The view keeps its own reference to the settings, so this one is dropped.
  g_object_unref(settings);
  return view;
}

// The returned phrase fills the "(%s)" of the termination messages.
const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the program ended it";
  }
  return "for an unknown reason";
}

}  // namespace

// Fails only when GTK cannot create the window. The view is connected and its first load started
// before the window is shown. A hidden window is still realized, so state queries have a GdkWindow
// to read.
std::expected<std::unique_ptr<GtkShellWindow>, std::string> GtkShellWindow::open(
    const WindowConfig& config, WebKitWebContext* context, WebKitUserContentManager* content,
    bool automation, std::span<const std::uint8_t> icon_rgba, int icon_size, WindowHooks hooks) {
  auto self = std::make_unique<GtkShellWindow>(config.label, std::move(hooks));
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return std::unexpected("could not create window " + config.label);
  self->window_ = GTK_WINDOW(widget);
  apply_geometry(self->window_, config);
  apply_behaviour(self->window_, config);
  apply_icon(self->window_, icon_rgba, icon_size);

  self->view_ = make_view(config, context, content, automation);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(self->view_));
  // The handlers receive a raw pointer to this object, which stays valid when the unique_ptr moves
  // to the caller.
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), self.get());
  g_signal_connect(self->view_, "close", G_CALLBACK(on_view_close), self.get());
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(on_load_changed), self.get());
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   self.get());
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(on_decide_policy), self.get());

  // The start address is kept so the page can be loaded again after its web process ends.
  self->start_uri_ = app_url(config.url);
  self->load_program_uri(self->start_uri_);
  if (config.visible) gtk_widget_show_all(widget);
  else gtk_widget_realize(widget);
  return self;
}

// If GTK already destroyed the window, on_destroy has cleared window_ and nothing is left to do.
// Otherwise the handlers are disconnected first, so destroying the widget does not run on_destroy
// or the destroyed hook from inside the destructor.
GtkShellWindow::~GtkShellWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // The view still lives here (the window destroys its child after this handler); what it
  // signals while it goes (its web process ending among it) must not reach a window object that
  // the hook below may delete.
  if (self->view_) g_signal_handlers_disconnect_by_data(self->view_, self);
  // Cleared before the hook runs, so later calls such as load_program_uri and is_visible see the
  // window as gone.
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->hooks_.destroyed) self->hooks_.destroyed(self->label_);
}

// A page (or the automation session) closing the view closes its window; the driver cannot end
// its session otherwise.
void GtkShellWindow::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Destroying the widget runs on_destroy, which reports the window through the destroyed hook.
  if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
}

// Subscriptions belong to a page: they end when another page has replaced it, not when a load
// starts (a load that fails or turns into a download leaves the page in place).
void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Only a committed load means a new page has replaced the old one. app_page_shown_ records
  // whether that page is on the app origin and is later passed to open_with_system.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  self->app_page_shown_ = uri && is_app_origin_uri(uri);
  if (self->hooks_.page_committed) self->hooks_.page_committed(self->label_);
}

// Whatever ended the page's process, the window would stay frozen on a page that no longer runs
// while the native side (a recording among it) goes on: the page is loaded again and picks up
// what runs, as it does on any start.
void GtkShellWindow::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // When reloads_ refuses another reload at this time, the window is left as it is and only a
  // message is printed.
  if (!self->reloads_.allow(PageReloadBound::Clock::now())) {
    std::fprintf(stderr,
                 "[shell] the web process of window \"%s\" ended (%s), again soon after the last "
                 "reloads; the page is not loaded again\n",
                 self->label_.c_str(), termination_reason(reason));
    return;
  }
  std::fprintf(stderr, "[shell] the web process of window \"%s\" ended (%s); loading the page again\n",
               self->label_.c_str(), termination_reason(reason));
  self->load_program_uri(self->start_uri_);
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Returning FALSE leaves response decisions to WebKit; navigation and new-window requests are
  // decided here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
  return self->decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision),
                                 type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
}

bool GtkShellWindow::decide_navigation(WebKitNavigationPolicyDecision* decision, bool new_window) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = target ? target : "";
  // The shell's own load of program_uri_ is let through exactly once and then cleared. A later
  // navigation to the same address then goes through judge_navigation, as does any new-window
  // request.
  if (!new_window && !program_uri_.empty() && uri == program_uri_) {
    program_uri_.clear();
    webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
    return true;
  }
  const NavigationVerdict verdict = judge_navigation(
      {uri, new_window, static_cast<bool>(webkit_navigation_action_is_user_gesture(action))});
  if (verdict == NavigationVerdict::Load) {
    webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
    return true;
  }
  // Every verdict other than Load ignores the request. OpenWithSystem also hands the address to
  // the hook, together with whether an app page is shown.
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  if (verdict == NavigationVerdict::OpenWithSystem && hooks_.open_with_system)
    hooks_.open_with_system(label_, uri, app_page_shown_);
  return true;
}

void GtkShellWindow::load_program_uri(const std::string& uri) {
  // After the window is destroyed there is no view, and nothing is loaded.
  if (!view_) return;
  program_uri_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
}

GdkWindowState GtkShellWindow::state() const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  // Without a realized GdkWindow the state is empty, so is_minimized reads false.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

void GtkShellWindow::set_focus() {
  // Hidden or minimized windows are not raised. is_visible is false once window_ is null, so
  // gtk_window_present never gets a null window.
  if (!is_visible() || is_minimized()) return;
  gtk_window_present(window_);
}

void GtkShellWindow::toggle_maximize() {
  // Does nothing once the window is gone; otherwise it flips between maximized and unmaximized.
  if (!window_) return;
  if (is_maximized()) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

bool GtkShellWindow::is_maximized() const { return window_ && gtk_window_is_maximized(window_); }
bool GtkShellWindow::is_minimized() const { return state() & GDK_WINDOW_STATE_ICONIFIED; }
bool GtkShellWindow::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkShellWindow::is_focused() const { return window_ && gtk_window_is_active(window_); }

}  // namespace trelvik::shell
