#pragma once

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

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace trelvik::shell
