#pragma once

#include <memory>

#include "audio/app_handle.h"
#include "shell/app.h"

namespace trelvik::shell {

// The application as the engine and the command tasks hold it: a handle that does not keep it
// alive. Threads keep this handle as long as they like; the application is destroyed by whoever
// owns it, never by the last of those threads (whose own join would then end the process).
// Once the application is gone, emits fail and the data folder is unknown.
audio::AppHandlePtr weak_app_handle(const std::shared_ptr<const App>& app);

}  // namespace trelvik::shell
