#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trelvik::shell {

// The worker threads on which command bodies and slow plug-in work run. Tasks may block their
// worker (the recorder's start and stop, the save dialog), so there are several.
class TaskPool {
 public:
  explicit TaskPool(std::size_t workers);
  ~TaskPool();  // runs the queued tasks to their end, then joins every worker
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::move_only_function<void()> task);

  // Lets the queued tasks finish and waits at most `limit` for every worker to end. False when
  // some are still busy then: they are left running, and the pool must not be destroyed (the
  // process ends without it).
  bool shutdown_within(std::chrono::milliseconds limit);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::size_t ended_ = 0;  // workers that have left their loop
  std::condition_variable all_ended_;
  std::vector<std::jthread> workers_;
};

}  // namespace trelvik::shell
