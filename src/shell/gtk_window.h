#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "shell/context.h"
#include "shell/page_reload_bound.h"
#include "shell/window.h"

namespace trelvik::shell {

struct WindowHooks {
  std::function<void(const std::string& label)> destroyed;       // the window is gone
  std::function<void(const std::string& label)> page_committed;  // a new page replaced the old
  // The page asked to open a web link in a new window; `from_app_page` says whether the page
  // that asked is the application's own.
  std::function<void(const std::string& label, const std::string& uri, bool from_app_page)>
      open_with_system;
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
  void load_program_uri(const std::string& uri) override;

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  bool decide_navigation(WebKitNavigationPolicyDecision* decision, bool new_window);
  GdkWindowState state() const;

  std::string label_;
  WindowHooks hooks_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string start_uri_;       // the page the window opened on, loaded again after a crash
  PageReloadBound reloads_;
  std::string program_uri_;     // a load the program asked for itself, until it is decided
  bool app_page_shown_ = false;  // the committed page is on the application's origin
};

// The address of an application file on the application's own origin.
std::string app_url(std::string_view file);

}  // namespace trelvik::shell
