#pragma once

#include <functional>

namespace trelvik::shell {

// Queues `task` on the default GLib main context; it runs on the main thread once the loop
// turns, after the tasks posted before it. Safe from any thread. Once the queue is closed (the
// event loop has ended) a task is dropped unrun: what it holds is released, so a thread waiting
// on it (a promise it carries) is freed instead of waiting for a loop that never turns again.
void post_to_main(std::move_only_function<void()> task);

// Opens the queue for an event loop that is about to run.
void open_main_queue();

// Drops every task still waiting and every later one; main thread, after the loop has ended.
void close_main_queue();

}  // namespace trelvik::shell
