#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

namespace trelvik::testing {

// A private X server (Xvfb) on a display number it picks itself; stopped on destruction.
class XvfbServer {
 public:
  static std::expected<std::unique_ptr<XvfbServer>, std::string> start();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", for XOpenDisplay and $DISPLAY.
  const std::string& display() const { return display_; }
  // For tests that stop the server (SIGSTOP) to see a stalled one.
  pid_t pid() const { return pid_; }

 private:
  XvfbServer() = default;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace trelvik::testing
