#include "shell/gtk_window.h"

#include "shell/render_policy.h"
#include "shell/scheme_response.h"

namespace trelvik::shell {

std::string app_url(std::string_view file) {
  while (file.starts_with('/')) file.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(file);
}

namespace {

void apply_geometry(GtkWindow* window, const WindowConfig& c) {
  gtk_window_set_default_size(window, static_cast<int>(c.width), static_cast<int>(c.height));
  GdkGeometry hints{};
  int mask = 0;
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
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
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
  if (c.maximized) gtk_window_maximize(window);
  if (c.fullscreen) gtk_window_fullscreen(window);
}

void apply_icon(GtkWindow* window, std::span<const std::uint8_t> rgba, int size) {
  if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return;
  // The pixels are the program's constant data, so the pixbuf may point at them.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                             size * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

WebKitWebView* make_view(const WindowConfig& c, WebKitWebContext* context,
                         WebKitUserContentManager* content, bool automation) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // With a GPU WebKit composites with it as usual; without one, CPU painting is both the faster
  // start and the faster steady state.
  static const bool gpu = has_gpu_render_node();
  if (!gpu)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  return view;
}

}  // namespace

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
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), self.get());
  g_signal_connect(self->view_, "close", G_CALLBACK(on_view_close), self.get());
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(on_load_changed), self.get());

  webkit_web_view_load_uri(self->view_, app_url(config.url).c_str());
  if (config.visible) gtk_widget_show_all(widget);
  else gtk_widget_realize(widget);
  return self;
}

GtkShellWindow::~GtkShellWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->hooks_.destroyed) self->hooks_.destroyed(self->label_);
}

// A page (or the automation session) closing the view closes its window; the driver cannot end
// its session otherwise.
void GtkShellWindow::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED && self->hooks_.page_started) self->hooks_.page_started(self->label_);
}

GdkWindowState GtkShellWindow::state() const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

void GtkShellWindow::set_focus() {
  if (!is_visible() || is_minimized()) return;
  gtk_window_present(window_);
}

void GtkShellWindow::toggle_maximize() {
  if (!window_) return;
  if (is_maximized()) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

bool GtkShellWindow::is_maximized() const { return window_ && gtk_window_is_maximized(window_); }
bool GtkShellWindow::is_minimized() const { return state() & GDK_WINDOW_STATE_ICONIFIED; }
bool GtkShellWindow::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkShellWindow::is_focused() const { return window_ && gtk_window_is_active(window_); }

}  // namespace trelvik::shell
