#pragma once

#include <optional>
#include <string>

#include "platform/windows/window_system.h"

namespace trelvik::platform::windows {

// Top-level windows of an X display: the window manager's client list (_NET_CLIENT_LIST) when
// an EWMH window manager runs, else the root window's children. A managed client counts as
// visible while its ICCCM state is Normal or Iconic (minimised); without a window manager, while
// it is viewable. An empty _NET_WM_NAME leaves the title to WM_NAME. Each enumeration opens its own
// connection, so calls from several threads never share Xlib state, and X errors on that
// connection are absorbed instead of ending the process. A server that stops answering ends the
// enumeration with an error after about 2 s: the server's first answer is awaited on a probe
// connection of our own, and every round trip is bounded by a watchdog.
class X11WindowSystem : public WindowSystem {
 public:
  // `display_name` as for XOpenDisplay; nullopt means $DISPLAY.
  explicit X11WindowSystem(std::optional<std::string> display_name = std::nullopt)
      : display_name_(std::move(display_name)) {}

  std::expected<void, std::string> enumerate_windows(const WindowVisitor& visit) const override;

 private:
  std::optional<std::string> display_name_;
};

}  // namespace trelvik::platform::windows
