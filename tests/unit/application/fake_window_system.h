/*
 * Fakes the desktop's window enumeration for capture tests. The test thread can replace the window
 * list or make enumeration fail while another thread enumerates. Each enumeration copies the list
 * under the mutex and then visits that copy without the lock. Queries answer from the same copy,
 * so a pass sees one consistent list.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/window_system.h"

namespace trelvik::testing {

// A scripted desktop: windows in "system order", changeable while another thread enumerates.
class FakeWindowSystem : public platform::windows::WindowSystem {
 public:
  struct Window {
    platform::windows::WindowHandle handle = 0;
    std::uint32_t pid = 0;
    // A window whose title cannot be read.
    std::optional<std::string> title;  // nullopt: the title cannot be read
    bool visible = true;
  };

  void set_windows(std::vector<Window> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  void set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  // Counts every enumeration, including failed ones; tests use it to wait for a number of checks.
  int enumerations() const {
    std::lock_guard lock(mutex_);
    return enumerations_;
  }

  std::expected<void, std::string> enumerate_windows(
      const platform::windows::WindowVisitor& visit) const override {
    std::vector<Window> snapshot;
    {
      std::lock_guard lock(mutex_);
      // The count goes up before the failure check, so failing passes are counted too.
      ++enumerations_;
      if (failing_) return std::unexpected(std::string("display gone"));
      // The visitor runs on this copy, so a set_windows call in the middle of a pass does not
      // change it.
      snapshot = windows_;
    }
    Queries queries(snapshot);
    for (const auto& window : snapshot)
      if (!visit(queries, window.handle)) break;
    return {};
  }

 private:
  // Holds a reference to the snapshot, so it is valid only within one enumerate_windows call.
  class Queries : public platform::windows::WindowQueries {
   public:
    explicit Queries(const std::vector<Window>& windows) : windows_(windows) {}
    bool is_visible(platform::windows::WindowHandle h) const override {
      auto* w = find(h);
      return w != nullptr && w->visible;
    }
    std::optional<std::string> title(platform::windows::WindowHandle h) const override {
      auto* w = find(h);
      return w != nullptr ? w->title : std::nullopt;
    }
    std::uint32_t process_id(platform::windows::WindowHandle h) const override {
      auto* w = find(h);
      // An unknown handle answers process 0.
      return w != nullptr ? w->pid : 0;
    }

   private:
    // A linear search that returns the first window with that handle.
    const Window* find(platform::windows::WindowHandle h) const {
      for (const auto& w : windows_)
        if (w.handle == h) return &w;
      return nullptr;
    }
    const std::vector<Window>& windows_;
  };

  mutable std::mutex mutex_;
  std::vector<Window> windows_;
  bool failing_ = false;
  // Mutable so that the const enumerate_windows can count.
  mutable int enumerations_ = 0;
};

}  // namespace trelvik::testing
