#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "shell/context.h"
#include "shell/window.h"

namespace trelvik::shell {

struct WindowHooks {
  std::function<void(const std::string& label)> destroyed;     // the window is gone
  std::function<void(const std::string& label)> page_started;  // a new page begins to load
};

// A GTK window holding one web view on the application's page.
class GtkShellWindow final : public Window {
 public:
  static std::expected<std::unique_ptr<GtkShellWindow>, std::string> open(
      const WindowConfig& config, WebKitWebContext* context, WebKitUserContentManager* content,
      bool automation, std::span<const std::uint8_t> icon_rgba, int icon_size, WindowHooks hooks);
  GtkShellWindow(std::string label, WindowHooks hooks) : label_(std::move(label)), hooks_(std::move(hooks)) {}
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  const std::string& label() const override { return label_; }
  GtkWindow* gtk_window() const override { return window_; }
  WebKitWebView* web_view() const override { return view_; }
  void set_focus() override;
  void toggle_maximize() override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_visible() const override;
  bool is_focused() const override;

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  GdkWindowState state() const;

  std::string label_;
  WindowHooks hooks_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// The address of an application file on the application's own origin.
std::string app_url(std::string_view file);

}  // namespace trelvik::shell
