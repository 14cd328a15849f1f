#include "shell/main_thread.h"

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <glib.h>

namespace trelvik::shell {

namespace {

using Task = std::move_only_function<void()>;

struct Queue {
  std::mutex mutex;
  bool closed = false;
  std::unordered_set<Task*> waiting;  // posted and not yet run
};

Queue& queue() {
  static Queue instance;
  return instance;
}

gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  {
    std::lock_guard lock(queue().mutex);
    queue().waiting.erase(task);
  }
  (*task)();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { std::unique_ptr<Task> owned(static_cast<Task*>(data)); }

}  // namespace

void post_to_main(std::move_only_function<void()> task) {
  auto owned = std::make_unique<Task>(std::move(task));
  {
    std::lock_guard lock(queue().mutex);
    if (!queue().closed) {
      queue().waiting.insert(owned.get());
      g_idle_add_full(G_PRIORITY_DEFAULT, run_task, owned.release(), free_task);
      return;
    }
  }
  // Closed: `owned` goes here, outside the lock (its captures may post again).
}

void open_main_queue() {
  std::lock_guard lock(queue().mutex);
  queue().closed = false;
}

void close_main_queue() {
  std::vector<Task*> dropped;
  {
    std::lock_guard lock(queue().mutex);
    queue().closed = true;
    dropped.assign(queue().waiting.begin(), queue().waiting.end());
    queue().waiting.clear();
  }
  // Removing the idle source frees its task through free_task.
  for (Task* task : dropped) g_idle_remove_by_data(task);
}

}  // namespace trelvik::shell
