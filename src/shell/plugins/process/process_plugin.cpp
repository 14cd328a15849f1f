#include "shell/plugins/process/process_plugin.h"

#include <spawn.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "shell/app.h"
#include "shell/plugins/plugin_call.h"
#include "shell/plugins/single_instance/single_instance_plugin.h"
#include "shell/plugins/updater/executable_replacement.h"
#include "shell/render_policy.h"
#include "util/failure_causes.h"

extern char** environ;

namespace trelvik::shell::plugins {

std::expected<void, std::string> ProcessPlugin::init(App&, const nlohmann::json&) {
  (void)launch_executable_path();  // read before an update replaces the file
  return {};
}

bool ProcessPlugin::handle(App& app, lib::CommandCall&& call) {
  if (call.name != "restart") return false;
  auto exe = launch_executable_path();
  if (!exe) {
    respond_error(call, exe.error());
    return true;
  }
  // The lock stays ours until the next process has started (if starting it fails, this one goes
  // on as the running instance); meanwhile the next one is not answered, so it does not hand
  // over to us but waits to take the lock.
  auto* single = app.plugin<SingleInstancePlugin>();
  if (single) single->refuse_hand_overs(true);
  std::vector<std::string> args = app.args();
  if (args.empty()) args.push_back(exe->string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment_for_children(environ);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  int rc = posix_spawn(&child, exe->c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) {
    if (single) single->refuse_hand_overs(false);
    respond_error(call, "No pudimos reiniciar la aplicación: " +
                              std::string(util::reported_system_error_cause(rc)));
    return true;
  }
  if (single) single->release();
  respond_null(call);
  app.exit(0);
  return true;
}

}  // namespace trelvik::shell::plugins
