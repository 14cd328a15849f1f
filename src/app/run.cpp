#include "app/run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "config/build_context.h"
#include "app/command_surface.h"
#include "shell/builder.h"
#include "shell/config_thread.h"
#include "shell/render_policy.h"
#include "shell/plugins/application_plugins.h"
#include "shell/plugins/deep_link/second_launch.h"

namespace trelvik {

namespace {

constexpr int kStartupFailureCode = 101;
constexpr std::string_view kAutomationFlag = "--automation";
constexpr std::chrono::seconds kQuitBound{5};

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

}  // namespace

int run(int argc, char** argv) {
  // Recordings and the page's storage (the signed-in session among it) are for this user only,
  // whatever the session's umask; set before any thread starts, so that every thread and the web
  // view's own processes create their files private.
  ::umask(077);
  shell::choose_renderer_for_machine();  // before any thread: it may set an environment variable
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
  int code = 0;
  if (!result) {
    code = result.error().kind == shell::ShellError::Kind::Setup
               ? fail(result.error().text)
               : fail("error while running trelvik desktop application: " + result.error().text);
  } else {
    code = *result;
  }
  // Quitting never hangs: a command still busy after the bound is abandoned with the process
  // (its recording, if any, keeps its last periodic flush).
  if (!commands.shutdown_within(kQuitBound)) {
    std::fputs("[commands] a command was still running at quit; ending without it\n", stderr);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace trelvik
