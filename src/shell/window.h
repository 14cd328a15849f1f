#pragma once

#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace trelvik::shell {

// One top-level window with its web view. Lives on the main thread; every method must be
// called there.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual GtkWindow* gtk_window() const = 0;
  virtual WebKitWebView* web_view() const = 0;

  // Brings the window forward when it is visible and not minimized; never shows or restores it.
  virtual void set_focus() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;

  // Loads `uri` because the program itself asks for it; the rule that keeps the page's own
  // navigations on the application's origin does not judge it.
  virtual void load_program_uri(const std::string& uri) = 0;
};

}  // namespace trelvik::shell
