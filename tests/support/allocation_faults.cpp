/*
 * Replaces the global operator new so a test can make allocations fail on one named thread.
 * fail_allocations_on_thread records a thread name, a size threshold and a count, and each
 * operator new call asks fails_now before going to malloc. The count is taken with
 * compare-exchange, so racing allocations on the armed thread take each failure at most once.
 * Arming again overwrites the earlier name, threshold and count.
 */
#include "support/allocation_faults.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace trelvik::testing {
namespace {

// Thread names are at most 15 characters (the kernel's limit).
char armed_thread[16] = {};
// Failures still to hand out; zero or less means disarmed, and every allocation then goes straight
// to malloc.
std::atomic<int> pending{0};
std::atomic<std::size_t> threshold{0};

bool on_armed_thread() {
  char name[16] = {};
  return pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
         std::strncmp(name, armed_thread, sizeof name) == 0;
}

// Takes one armed failure when this allocation is one of them.
bool fails_now(std::size_t size) {
  if (pending.load(std::memory_order_acquire) <= 0 || size < threshold.load() || !on_armed_thread())
    return false;
  int left = pending.load();
  // compare_exchange_weak reloads left when another thread got there first; with one failure
  // pending and two racing threads, the loser sees 0 and allocates normally.
  while (left > 0 && !pending.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

}  // namespace

void fail_allocations_on_thread(std::string_view thread_name, int count, std::size_t min_bytes) {
  // At most 15 characters, so the terminating zero always remains.
  const std::size_t length = std::min(thread_name.size(), sizeof armed_thread - 1);
  std::memset(armed_thread, 0, sizeof armed_thread);
  std::memcpy(armed_thread, thread_name.data(), length);
  threshold.store(min_bytes);
  // Release pairs with the acquire in fails_now, so a thread that sees the count also sees the
  // name and threshold stored before it.
  pending.store(count, std::memory_order_release);
}

int allocation_failures_pending() { return pending.load(); }

}  // namespace trelvik::testing

void* operator new(std::size_t size) {
  if (trelvik::testing::fails_now(size)) throw std::bad_alloc();
  // A zero-byte request asks malloc for one byte, so the result is still a distinct pointer.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
