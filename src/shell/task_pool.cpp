/*
 * A fixed set of worker threads takes tasks from one queue guarded by a mutex. Shutdown sets a
 * stopping flag, but each worker keeps taking tasks until the queue is empty and only then counts
 * itself as ended. The destructor waits without limit; shutdown_within waits on that count for a
 * bounded time.
 */
#include "shell/task_pool.h"

#include <cstdio>
#include <exception>

#include "util/thread_name.h"

namespace trelvik::shell {

TaskPool::TaskPool(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Because workers leave only on an empty queue, this join also runs every task that is still
  // queued.
  workers_.clear();  // jthread joins
}

bool TaskPool::shutdown_within(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // True only when every worker has left its loop before the limit.
  return all_ended_.wait_for(lock, limit, [this] { return ended_ == workers_.size(); });
}

void TaskPool::post(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::work() {
  set_current_thread_name("trelvik-tareas");
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Waking with work queued always runs it, even while stopping, so the queue is drained
      // before the worker exits.
      if (queue_.empty()) {  // stopping and drained
        ++ended_;
        // Each exiting worker signals, and shutdown_within checks the count against the number of
        // workers.
        all_ended_.notify_all();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task that throws must not end the process: the exception stops here.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] a task ended with an exception: %s\n", e.what());
    } catch (...) {
      std::fputs("[shell] a task ended with an unknown exception\n", stderr);
    }
  }
}

}  // namespace trelvik::shell
