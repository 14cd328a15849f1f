#pragma once

#include "shell/plugin.h"

namespace trelvik::shell {

// The shell's own services, always present, reached as plugin:event|..., plugin:app|... and
// plugin:window|... and checked against the capability like every plug-in command.
PluginPtr make_event_plugin();
PluginPtr make_app_plugin();
PluginPtr make_window_plugin();

}  // namespace trelvik::shell
