#pragma once

#include <cstddef>
#include <string_view>

namespace trelvik::testing {

// Running out of memory on cue. A test binary linked with allocation_faults.cpp gets this file's
// global operator new, which passes every allocation through to malloc until a fault is armed.

// The next `count` allocations of at least `min_bytes` made on threads named `thread_name`
// throw std::bad_alloc.
void fail_allocations_on_thread(std::string_view thread_name, int count, std::size_t min_bytes);
// Armed failures that have not happened yet.
int allocation_failures_pending();

}  // namespace trelvik::testing
