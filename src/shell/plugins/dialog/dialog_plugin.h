#pragma once

#include <memory>

#include "lib/save_dialog.h"
#include "shell/plugin.h"

namespace trelvik::shell::plugins {

// The native dialogs. The page reaches none of them (the capability grants no dialog
// command); the program's own save command uses `save_dialog()`.
class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::expected<void, std::string> init(App& app, const nlohmann::json& settings) override;

  // The save dialog of this application; null before init.
  std::shared_ptr<const lib::SaveDialog> save_dialog() const { return save_dialog_; }

 private:
  std::shared_ptr<const lib::SaveDialog> save_dialog_;
};

}  // namespace trelvik::shell::plugins
