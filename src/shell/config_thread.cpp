/*
 * Builds the configuration on a new thread with a chosen stack size and blocks until it is done.
 * The Job lives on the caller's stack; the join before returning keeps it alive for the thread's
 * whole run. An exception inside the build function becomes the job's error text.
 */
#include "shell/config_thread.h"

#include <cstring>
#include <exception>
#include <optional>

#include <pthread.h>

#include "util/thread_name.h"

namespace trelvik::shell {

namespace {

struct Job {
  std::function<Context()> build;
  std::optional<Context> result;
  std::string error;
};

void* run_job(void* data) {
  auto& job = *static_cast<Job*>(data);
  set_current_thread_name("trelvik-configuracion");
  // Nothing may leave the thread as an exception: it becomes the job's error.
  try {
    job.result = job.build();
  } catch (const std::exception& e) {
    job.error = e.what();
  } catch (...) {
    job.error = "unknown error";
  }
  return nullptr;
}

}  // namespace

std::expected<Context, ConfigError> build_on_config_thread(std::function<Context()> build,
                                                           std::size_t stack_bytes) {
  Job job{std::move(build), std::nullopt, {}};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return std::unexpected(ConfigError{ConfigFailure::ThreadNotCreated, std::strerror(rc)});
  // When setting the stack size fails, no thread is created and ThreadNotCreated is returned; the
  // attributes are destroyed on both paths.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(ConfigError{ConfigFailure::ThreadNotCreated, std::strerror(rc)});
  pthread_join(thread, nullptr);
  // An empty result means the build threw, and the error carries its text.
  if (!job.result) return std::unexpected(ConfigError{ConfigFailure::BuildFailed, job.error});
  return std::move(*job.result);
}

}  // namespace trelvik::shell
