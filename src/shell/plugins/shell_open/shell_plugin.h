#pragma once

#include "shell/plugin.h"

namespace trelvik::shell::plugins {

// plugin:shell|open {path}: opens a web page or an e-mail address with the user's default
// application; every other kind of URL is refused.
class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  bool handle(App& app, lib::CommandCall&& call) override;
};

}  // namespace trelvik::shell::plugins
