/*
 * Creates the plug-in's GTK save dialog at init, holding the application only weakly, and ignores
 * the settings.
 */
#include "shell/plugins/dialog/dialog_plugin.h"

#include "shell/plugins/dialog/gtk_save_dialog.h"

namespace trelvik::shell::plugins {

std::expected<void, std::string> DialogPlugin::init(App& app, const nlohmann::json&) {
  save_dialog_ = std::make_shared<GtkSaveDialog>(app.shared_from_this());
  return {};
}

}  // namespace trelvik::shell::plugins
