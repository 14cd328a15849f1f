#include "lib/task_runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "util/thread_name.h"

namespace trelvik::lib {

std::size_t TaskRuntime::default_worker_count() {
  // Bodies block while they wait (recorder lock, thread joins, the save dialog), so even a
  // one-core machine gets a few workers; more than eight would only sit idle.
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 4, 8);
}

TaskRuntime::TaskRuntime(std::size_t workers) {
  workers = std::max<std::size_t>(workers, 1);
  workers_.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  } catch (...) {
    // A thread the system would not start: the ones already running end before the failure
    // leaves, or their destruction would end the process.
    shutdown();
    throw;
  }
}

TaskRuntime::~TaskRuntime() { shutdown(); }

bool TaskRuntime::spawn(Task task, Task* rejected) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(task));
      wake_.notify_one();
      return true;
    }
  }
  if (rejected != nullptr) *rejected = std::move(task);
  return false;
}

void TaskRuntime::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
}

bool TaskRuntime::shutdown_within(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    if (!all_ended_.wait_for(lock, limit, [this] { return ended_ == workers_.size(); }))
      return false;
  }
  shutdown();  // every worker has left its loop: the joins are immediate
  return true;
}

void TaskRuntime::work() {
  set_current_thread_name(kWorkerThreadName);
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {  // stopping and drained
        ++ended_;
        all_ended_.notify_all();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task that throws must not take the worker (or the process) with it.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[commands] a task ended with an exception: %s\n", e.what());
    } catch (...) {
      std::fputs("[commands] a task ended with an unknown exception\n", stderr);
    }
  }
}

}  // namespace trelvik::lib
