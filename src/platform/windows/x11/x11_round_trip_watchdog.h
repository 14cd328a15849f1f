#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace trelvik::platform::windows {

// Bounds every round trip on one X connection. Xlib waits for each reply without a time limit;
// when a round trip takes longer than the limit, the watchdog shuts the connection's socket down,
// so the call in hand fails through the connection's I/O error handler instead of hanging, and
// so do the calls after it. Joined on destruction.
class RoundTripWatchdog {
 public:
  RoundTripWatchdog(int connection_fd, std::chrono::milliseconds limit);
  ~RoundTripWatchdog();
  RoundTripWatchdog(const RoundTripWatchdog&) = delete;
  RoundTripWatchdog& operator=(const RoundTripWatchdog&) = delete;

  // Called before each request that waits for its reply: the limit counts from now.
  void round_trip_starts();

 private:
  void watch();

  using Clock = std::chrono::steady_clock;
  const int fd_;
  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Clock::time_point deadline_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace trelvik::platform::windows
