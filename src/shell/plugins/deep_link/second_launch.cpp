#include "shell/plugins/deep_link/second_launch.h"

#include <cstdio>

#include "shell/app.h"
#include "shell/plugins/deep_link/deep_link_plugin.h"
#include "shell/window.h"

namespace trelvik::shell::plugins {

std::expected<void, std::string> register_url_schemes(App& app) {
  // The program works without its desktop integration (only a sign-in return through the browser
  // needs it), so nothing of it stops the start: what fails is reported and passed over.
  auto* deep_link = app.plugin<DeepLinkPlugin>();
  if (!deep_link) return {};
  for (const auto& failure : deep_link->register_all(app))
    std::fprintf(stderr, "[desktop] %s\n", failure.c_str());
  return {};
}

void focus_existing_instance(App& app, const std::vector<std::string>& argv, const std::string&) {
  if (auto* deep_link = app.plugin<DeepLinkPlugin>()) deep_link->handle_command_line(app, argv);
  if (Window* main = app.window("main")) main->set_focus();
}

}  // namespace trelvik::shell::plugins
