#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "lib/command_call.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/plugin.h"

namespace trelvik::shell {

// What the process asks of the shell beyond the configuration.
struct RunOptions {
  std::vector<std::string> args;  // the command line, program path first
  bool automation = false;        // let WebKitWebDriver drive window "main"
  bool report_first_paint = false;  // write "first-paint: <epoch ms>" on stderr (benchmarks)
  bool ephemeral_storage = false;   // keep the page's storage in memory only (tests)
};

using SetupStep = std::function<std::expected<void, std::string>(App&)>;

// Why `Builder::run` could not serve the application.
struct ShellError {
  enum class Kind {
    Run,    // a plug-in failed to initialise or the event loop could not start
    Setup,  // window "main" could not be opened or the set-up step failed (after windows)
  };
  Kind kind;
  std::string text;  // for Setup: "Failed to setup app: ..."
};

// Collects plug-ins, managed state, the command handler and the set-up step, then builds the
// application and runs its event loop.
class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // The handle of the application this builder will run; usable right away (for example to be
  // captured by the command handler), fully working once `run` has started.
  AppPtr handle() const { return app_; }

  Builder& plugin(PluginPtr plugin);

  // Puts one value into the managed state, keyed by its type. A second value of a type that is
  // already managed is refused (false) and the first one stays.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::move(value));
  }

  // The handler of every call that is not a plug-in command.
  Builder& invoke_handler(lib::CommandHandler handler);
  // Runs on the main thread once window "main" is open.
  Builder& setup(SetupStep step);

  // Initialises the plug-ins in order, opens the configured windows, runs the set-up step and
  // serves the event loop until the application exits. Returns the exit code (0 after the last
  // window closed, or what App::exit asked for), else why the shell could not go on.
  std::expected<int, ShellError> run(Context context, RunOptions options);

  // After `run`: lets the shell's worker tasks finish within `limit`. False when one was still
  // busy then; the process must then end without destroying what it uses.
  bool finish_tasks_within(std::chrono::milliseconds limit);

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value);

  AppPtr app_;
};

}  // namespace trelvik::shell
