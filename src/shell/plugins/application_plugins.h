#pragma once

#include <memory>
#include <vector>

#include "lib/save_dialog.h"
#include "shell/app.h"
#include "shell/plugin.h"

namespace trelvik::shell::plugins {

// The first plug-in of every start: one running instance, later starts hand over to
// `focus_existing_instance`.
PluginPtr single_instance_plugin();

// The plug-ins added after the command handler, in their order: deep links, dialogs, opening
// URLs, HTTP fetch, updates, process restart.
std::vector<PluginPtr> service_plugins();

// The save dialog the program's save command uses; it works once the application runs.
std::shared_ptr<const lib::SaveDialog> save_dialog_for(const AppPtr& app);

}  // namespace trelvik::shell::plugins
