#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace trelvik::app {

// The last guard of a bounded quit: once armed, it ends the process at the deadline with the
// exit code it was given, whatever is still being joined or destroyed then (a join that waits on
// the network, a destructor that hangs). Destroying it disarms it.
class QuitWatchdog {
 public:
  QuitWatchdog() = default;
  ~QuitWatchdog();
  QuitWatchdog(const QuitWatchdog&) = delete;
  QuitWatchdog& operator=(const QuitWatchdog&) = delete;

  void arm(std::chrono::steady_clock::time_point deadline, int exit_code);

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_changed_;
  bool disarmed_ = false;
  std::thread thread_;
};

// Ends the process at once with `exit_code` after flushing standard output and error: no
// destructor runs, so no thread still at work loses what it uses.
[[noreturn]] void end_process_now(int exit_code);

}  // namespace trelvik::app
