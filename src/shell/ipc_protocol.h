#pragma once

#include <webkit2/webkit2.h>

namespace trelvik::shell {

class App;

// Serves the page's calls on the ipc: scheme: POST ipc://localhost/COMMAND with the arguments
// as the body. The reply is finished on the main thread, whichever thread answers the call.
// `app` must outlive the web context.
void register_ipc_protocol(WebKitWebContext* context, App& app);

}  // namespace trelvik::shell
