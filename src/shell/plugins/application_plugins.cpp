/*
 * Builds the plug-ins the shell starts with: a single-instance plug-in whose later starts pass
 * their argument list and working folder to focus_existing_instance, the service plug-ins in a
 * fixed order, and a GTK save dialog bound to the application.
 */
#include "shell/plugins/application_plugins.h"

#include "shell/plugins/deep_link/deep_link_plugin.h"
#include "shell/plugins/deep_link/second_launch.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/dialog/gtk_save_dialog.h"
#include "shell/plugins/http/http_plugin.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/shell_open/shell_plugin.h"
#include "shell/plugins/single_instance/single_instance_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"

namespace trelvik::shell::plugins {

PluginPtr single_instance_plugin() {
  return std::make_unique<SingleInstancePlugin>(
      [](App& app, std::vector<std::string> argv, std::string cwd) {
        focus_existing_instance(app, argv, cwd);
      });
}

std::vector<PluginPtr> service_plugins() {
  // Pushed one by one so the vector keeps this order, which is the order the shell initialises the
  // plug-ins in.
  std::vector<PluginPtr> plugins;
  plugins.push_back(std::make_unique<DeepLinkPlugin>());
  plugins.push_back(std::make_unique<DialogPlugin>());
  plugins.push_back(std::make_unique<ShellPlugin>());
  plugins.push_back(std::make_unique<HttpPlugin>());
  plugins.push_back(std::make_unique<UpdaterPlugin>());
  plugins.push_back(std::make_unique<ProcessPlugin>());
  return plugins;
}

std::shared_ptr<const lib::SaveDialog> save_dialog_for(const AppPtr& app) {
  return std::make_shared<GtkSaveDialog>(app);
}

}  // namespace trelvik::shell::plugins
