#pragma once

#include <functional>

namespace trelvik::shell {

// Queues `task` on the default GLib main context; it runs on the main thread once the loop
// turns, after the tasks posted before it. Safe from any thread.
void post_to_main(std::move_only_function<void()> task);

}  // namespace trelvik::shell
