#include "shell/plugins/deep_link/second_launch.h"

#include "shell/app.h"
#include "shell/plugins/deep_link/deep_link_plugin.h"
#include "shell/window.h"

namespace trelvik::shell::plugins {

std::expected<void, std::string> register_url_schemes(App& app) {
  auto* deep_link = app.plugin<DeepLinkPlugin>();
  if (!deep_link) return std::unexpected(std::string("the deep-link plug-in is missing"));
  return deep_link->register_all(app);
}

void focus_existing_instance(App& app, const std::vector<std::string>& argv, const std::string&) {
  if (auto* deep_link = app.plugin<DeepLinkPlugin>()) deep_link->handle_command_line(app, argv);
  if (Window* main = app.window("main")) main->set_focus();
}

}  // namespace trelvik::shell::plugins
