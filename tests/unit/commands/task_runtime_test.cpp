/*
 * Tests TaskRuntime, a pool of worker threads fed by spawn. The tests cover tasks running in
 * parallel, queued tasks draining on shutdown, a time-bounded shutdown that can be retried, a
 * worker surviving a throwing task, and the floor on the worker count.
 */
#include "lib/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

#include "util/thread_name.h"

namespace trelvik::lib {
namespace {

TEST(TaskRuntime, TasksRunSideBySide) {
  // Four tasks that each wait for all four: they finish only if four workers run them at once.
  TaskRuntime runtime(4);
  std::latch all_running(4);
  std::latch done(4);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(runtime.spawn([&] {
      all_running.arrive_and_wait();
      done.count_down();
    }));
  done.wait();
}

TEST(TaskRuntime, ShutdownRunsWhatIsQueuedThenRefuses) {
  std::atomic<int> ran = 0;
  std::latch gate(1);
  TaskRuntime runtime(1);
  runtime.spawn([&] { gate.wait(); ++ran; });
  for (int i = 0; i < 10; ++i) runtime.spawn([&] { ++ran; });
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.count_down();
  });
  // shutdown waits for the gated task and the ten queued behind it, so ran is 11 once it returns.
  runtime.shutdown();
  opener.join();
  EXPECT_EQ(ran.load(), 11);

  bool handed_back_ran = false;
  TaskRuntime::Task rejected;
  // After shutdown, spawn returns false and hands the task back through the out parameter, so the
  // caller can still run it.
  EXPECT_FALSE(runtime.spawn([&] { handed_back_ran = true; }, &rejected));
  ASSERT_TRUE(rejected);
  rejected();
  EXPECT_TRUE(handed_back_ran);
}

TEST(TaskRuntime, ABoundedShutdownGivesUpOnABusyWorkerAndJoinsOnceItIsFree) {
  TaskRuntime runtime(2);
  std::latch started(1);
  std::latch gate(1);
  std::atomic<int> queued_ran = 0;
  runtime.spawn([&] {
    started.count_down();
    gate.wait();
  });
  started.wait();
  for (int i = 0; i < 5; ++i) runtime.spawn([&] { ++queued_ran; });
  // With its worker held on the gate, shutdown_within gives up after 100 ms, yet spawn already
  // refuses new tasks. A second call after the gate opens completes the join.
  EXPECT_FALSE(runtime.shutdown_within(std::chrono::milliseconds(100)));
  EXPECT_FALSE(runtime.spawn([] {}));
  gate.count_down();
  EXPECT_TRUE(runtime.shutdown_within(std::chrono::seconds(30)));
  EXPECT_EQ(queued_ran.load(), 5) << "what was queued still ran";
}

TEST(TaskRuntime, AThrowingTaskLeavesItsWorkerServing) {
  TaskRuntime runtime(1);
  std::atomic<bool> later_ran = false;
  std::string worker_name;
  runtime.spawn([] { throw std::runtime_error("fault in a command"); });
  runtime.spawn([&] {
    worker_name = current_thread_name();
    later_ran = true;
  });
  runtime.shutdown();
  EXPECT_TRUE(later_ran.load());
  // The worker keeps serving after the exception, and its thread is named "trelvik-tareas".
  EXPECT_EQ(worker_name, "trelvik-tareas");
}

TEST(TaskRuntime, HasAtLeastOneWorker) {
  // A request for zero workers is raised to one.
  TaskRuntime runtime(0);
  EXPECT_EQ(runtime.worker_count(), 1u);
  EXPECT_GE(TaskRuntime::default_worker_count(), 4u);
}

}  // namespace
}  // namespace trelvik::lib
