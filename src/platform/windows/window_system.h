#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace trelvik::platform::windows {

// A top-level window's handle as the window system knows it (on X11 the window id).
using WindowHandle = std::uint64_t;

// What can be asked about one window while an enumeration runs. A window may close at any
// moment, so every answer may be "unknown" rather than an error.
class WindowQueries {
 public:
  virtual ~WindowQueries() = default;

  // Whether the user has the window open: shown, or minimised under a window manager.
  virtual bool is_visible(WindowHandle window) const = 0;
  // The title as the window system stores it (meant to be UTF-8 but not checked); nullopt when
  // it cannot be read.
  virtual std::optional<std::string> title(WindowHandle window) const = 0;
  // The id of the process that created the window; 0 when unknown.
  virtual std::uint32_t process_id(WindowHandle window) const = 0;
};

// Called once per top-level window in the system's order; returning false ends the walk.
using WindowVisitor = std::function<bool(const WindowQueries& queries, WindowHandle window)>;

// The desktop's top-level windows, visible or not, in the order the system reports them.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Runs `visit` over every top-level window. An error (with the system's reason) means the
  // windows could not be listed at all.
  virtual std::expected<void, std::string> enumerate_windows(const WindowVisitor& visit) const = 0;
};

using WindowSystemPtr = std::shared_ptr<const WindowSystem>;

// The window system of the desktop this program runs on.
WindowSystemPtr desktop_window_system();

}  // namespace trelvik::platform::windows
