#include "app/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/build_context.h"
#include "lib/command_context.h"
#include "lib/command_router.h"
#include "shell/builder.h"
#include "shell/config_thread.h"
#include "shell/render_policy.h"
#include "shell/plugins/application_plugins.h"
#include "shell/plugins/deep_link/second_launch.h"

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

}  // namespace

int run(int argc, char** argv) {
  shell::choose_renderer_for_machine();  // before any thread: it may set an environment variable
  shell::Builder builder;
  // First, so that a later start hands over and ends before anything else starts.
  builder.plugin(shell::plugins::single_instance_plugin());

  // The recorder state lives in the shell's managed state and is the one the commands use.
  lib::CommandContext commands = lib::default_command_context(
      builder.handle(), shell::plugins::save_dialog_for(builder.handle()));
  builder.manage(commands.recorder);
  lib::CommandRouter router(std::move(commands));
  builder.invoke_handler(router.handler());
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
  if (!result) {
    if (result.error().kind == shell::ShellError::Kind::Setup) return fail(result.error().text);
    return fail("error while running trelvik desktop application: " + result.error().text);
  }
  return *result;
}

}  // namespace trelvik
