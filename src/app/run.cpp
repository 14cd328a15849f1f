#include "app/run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/build_context.h"
#include "app/command_surface.h"
#include "app/quit_watchdog.h"
#include "audio/recorder.h"
#include "shell/builder.h"
#include "shell/config_thread.h"
#include "shell/quit_bound.h"
#include "shell/render_policy.h"
#include "shell/plugins/application_plugins.h"
#include "shell/plugins/deep_link/second_launch.h"
#include "util/session_umask.h"

namespace trelvik {

namespace {

constexpr int kStartupFailureCode = 101;
constexpr std::string_view kAutomationFlag = "--automation";

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return kStartupFailureCode;
}

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::string_view(value) != "0";
}

// The command line as plug-ins see it; the automation switch is the shell's, not theirs.
shell::RunOptions run_options(int argc, char** argv) {
  shell::RunOptions options;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && argv[i] == kAutomationFlag) {
      options.automation = true;
      continue;
    }
    options.args.emplace_back(argv[i]);
  }
  options.report_first_paint = env_flag("TRELVIK_REPORT_FIRST_PAINT");
  return options;
}

// After the event loop: the command workers and the shell's tasks get what is left of the quit
// bound (the plug-ins cut their transfers short when the loop ended). Anything still busy then,
// or a recording still running, is left to the end of the process: a running recording is not
// stopped and keeps its last periodic flush, and no thread sees what it uses destroyed.
void end_within_bound(app::CommandSurface& commands, shell::Builder& builder,
                      std::chrono::steady_clock::time_point deadline, int code) {
  const auto left = [deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
  };
  if (!commands.shutdown_within(left())) {
    std::fputs("[commands] a command was still running at quit; ending without it\n", stderr);
    app::end_process_now(code);
  }
  if (!builder.finish_tasks_within(left())) {
    std::fputs("[shell] a task was still running at quit; ending without it\n", stderr);
    app::end_process_now(code);
  }
  if (audio::session_active(*commands.recorder())) app::end_process_now(code);
}

}  // namespace

int run(int argc, char** argv) {
  // Recordings and the page's storage (the signed-in session among it) are for this user only,
  // whatever the session's umask; set before any thread starts, so that every thread and the web
  // view's own processes create their files private. The session's umask is kept for what the
  // program makes for the user elsewhere and for the programs it starts.
  util::use_private_umask();
  shell::choose_renderer_for_machine();  // before any thread: it may set an environment variable
  // First, so that it is destroyed last: it bounds the teardown of everything below.
  app::QuitWatchdog watchdog;
  shell::Builder builder;
  // First, so that a later start hands over and ends before anything else starts.
  builder.plugin(shell::plugins::single_instance_plugin());

  // The recorder state lives in the shell's managed state and is the one the commands use.
  app::CommandSurface commands(builder.handle(), shell::plugins::save_dialog_for(builder.handle()));
  builder.manage(commands.recorder());
  builder.invoke_handler(commands.handler());
  for (auto& plugin : shell::plugins::service_plugins()) builder.plugin(std::move(plugin));
  builder.setup(shell::plugins::register_url_schemes);

  auto context = shell::build_on_config_thread(
      [] { return config::build_context(config::embedded_assets()); });
  if (!context) {
    if (context.error().failure == shell::ConfigFailure::ThreadNotCreated)
      return fail("unable to create thread with 8MiB stack");
    return fail("the generated configuration failed while it was being created: " +
                context.error().detail);
  }

  auto result = builder.run(std::move(*context), run_options(argc, argv));
  const auto quit_deadline = std::chrono::steady_clock::now() + shell::kQuitBound;
  int code = 0;
  if (!result) {
    code = result.error().kind == shell::ShellError::Kind::Setup
               ? fail(result.error().text)
               : fail("error while running trelvik desktop application: " + result.error().text);
  } else {
    code = *result;
  }
  // Quitting never hangs: from here the process ends within the bound.
  watchdog.arm(quit_deadline, code);
  end_within_bound(commands, builder, quit_deadline, code);
  return code;
}

}  // namespace trelvik
