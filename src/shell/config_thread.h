#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "shell/context.h"

namespace trelvik::shell {

inline constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

enum class ConfigFailure {
  ThreadNotCreated,  // the thread with the asked stack could not be started
  BuildFailed,       // the build function failed on that thread
};

struct ConfigError {
  ConfigFailure failure;
  std::string detail;
};

// Runs `build` on a new thread whose stack is `stack_bytes` and waits for it at once; the large
// constant configuration is built there and not on the main thread's smaller stack.
std::expected<Context, ConfigError> build_on_config_thread(std::function<Context()> build,
                                                           std::size_t stack_bytes = kConfigStackBytes);

}  // namespace trelvik::shell
