#pragma once

#include "shell/plugin.h"

namespace trelvik::shell::plugins {

// plugin:process|restart: starts the program again (the file at the path it was started
// from, so an installed update runs) with the same arguments, then ends this process.
class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  std::expected<void, std::string> init(App& app, const nlohmann::json& settings) override;
  bool handle(App& app, lib::CommandCall&& call) override;
};

}  // namespace trelvik::shell::plugins
