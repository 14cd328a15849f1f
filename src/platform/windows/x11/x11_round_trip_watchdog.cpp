/*
 * One thread per connection sleeps until the current deadline, which round_trip_starts moves to
 * now plus the limit. If the deadline passes first, the thread shuts the socket down and exits.
 * The first deadline counts from construction and does not pause between round trips, so the
 * socket is also shut down if no round_trip_starts call comes within the limit.
 */
#include "platform/windows/x11/x11_round_trip_watchdog.h"

#include <sys/socket.h>

namespace trelvik::platform::windows {

RoundTripWatchdog::RoundTripWatchdog(int connection_fd, std::chrono::milliseconds limit)
    : fd_(connection_fd), limit_(limit), deadline_(Clock::now() + limit) {
  thread_ = std::thread([this] { watch(); });
}

RoundTripWatchdog::~RoundTripWatchdog() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void RoundTripWatchdog::round_trip_starts() {
  std::lock_guard lock(mutex_);
  deadline_ = Clock::now() + limit_;
}

void RoundTripWatchdog::watch() {
  std::unique_lock lock(mutex_);
  while (!finished_) {
    const auto deadline = deadline_;
    if (Clock::now() >= deadline) {
      // The socket stays open (Xlib closes it with the display); it only stops carrying data.
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    wake_.wait_until(lock, deadline);
  }
}

}  // namespace trelvik::platform::windows
