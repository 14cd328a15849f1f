/*
 * Runs one waiting thread per watchdog that ends the process at the deadline unless the destructor
 * disarms it first.
 */
#include "app/quit_watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace trelvik::app {

void end_process_now(int exit_code) {
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

void QuitWatchdog::arm(std::chrono::steady_clock::time_point deadline, int exit_code) {
  // A second arm is ignored, so the first deadline and exit code stand.
  if (thread_.joinable()) return;
  thread_ = std::thread([this, deadline, exit_code] {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wakeups; true means the watchdog was disarmed before the
    // deadline.
    if (disarmed_changed_.wait_until(lock, deadline, [this] { return disarmed_; })) return;
    std::fputs("[shell] quitting took longer than its bound; ending now\n", stderr);
    end_process_now(exit_code);
  });
}

QuitWatchdog::~QuitWatchdog() {
  {
    std::lock_guard lock(mutex_);
    disarmed_ = true;
  }
  disarmed_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace trelvik::app
