#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trelvik::lib {

// A small pool of worker threads on which command tasks run. Tasks may block their worker for a
// long time (a recording's start or stop, a save dialog), so the pool has several workers and
// tasks never wait on each other through it. Destroying the runtime runs what is still queued,
// then joins every worker.
class TaskRuntime {
 public:
  using Task = std::move_only_function<void()>;

  static constexpr std::string_view kWorkerThreadName = "trelvik-tareas";

  // A pool of `workers` threads (at least one).
  explicit TaskRuntime(std::size_t workers = default_worker_count());
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  ~TaskRuntime();

  // Queues `task` for a worker. False once shutdown has begun: the task is then handed back
  // untouched through `rejected`, so the caller can still answer whatever it carries.
  bool spawn(Task task, Task* rejected = nullptr);

  // Lets the queued tasks finish, then joins every worker. Later spawns are refused. Must not be
  // called from a worker of this runtime.
  void shutdown();

  // The same, but waits at most `limit` for the workers to end. False when some are still busy
  // then: they are left running and the caller must end the process rather than destroy what
  // they use.
  bool shutdown_within(std::chrono::milliseconds limit);

  std::size_t worker_count() const { return workers_.size(); }

  static std::size_t default_worker_count();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::size_t ended_ = 0;  // workers that have left their loop
  std::condition_variable all_ended_;
  std::vector<std::thread> workers_;
};

}  // namespace trelvik::lib
