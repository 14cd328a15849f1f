/*
 * Answers plugin:shell|open by reading the URL from the "path" argument and passing it to
 * open_with_system; every failure, from bad arguments to a refused or unopenable URL, is answered
 * as an error to the page.
 */
#include "shell/plugins/shell_open/shell_plugin.h"

#include "shell/plugins/plugin_call.h"
#include "shell/plugins/shell_open/open_url.h"
#include "shell/render_policy.h"

namespace trelvik::shell::plugins {

bool ShellPlugin::handle(App&, lib::CommandCall&& call) {
  if (call.name != "open") return false;
  auto args = call_arguments(call);
  if (!args) {
    respond_error(call, args.error());
    return true;
  }
  // A missing or non-text "path" is answered with an error that names the key.
  auto url = string_argument(*args, "path", call.name);
  if (!url) {
    respond_error(call, url.error());
    return true;
  }
  // Runs on the main thread: launching only starts the other program.
  if (auto opened = open_with_system(*url, variables_set_for_this_process()); opened) respond_null(call);
  else respond_error(call, opened.error());
  return true;
}

}  // namespace trelvik::shell::plugins
