#pragma once

#include <memory>

#include "audio/app_handle.h"
#include "audio/recorder.h"
#include "lib/save_dialog.h"
#include "platform/audio/audio_host.h"
#include "platform/windows/window_system.h"

namespace trelvik::lib {

// Everything the twelve commands reach besides their JSON arguments. Built once at start-up and
// shared by every command task; the pieces are themselves safe to use from several threads.
struct CommandContext {
  audio::AppHandlePtr app;                     // events and the application data folder
  std::shared_ptr<audio::AudioState> recorder;  // the one recorder state of the process
  platform::audio::HostPtr audio_host;         // microphone list and the backend's name
  platform::windows::WindowSystemPtr windows;  // the capturable-window list
  audio::CaptureStarters captures;             // how a recording opens its sources
  std::shared_ptr<const SaveDialog> save_dialog;
};

// The context of the running application: an empty recorder state, the process-wide audio host
// and the real window system. `save_dialog` may be null until the dialog plug-in exists; a save
// then behaves as if the user cancelled.
CommandContext default_command_context(audio::AppHandlePtr app,
                                       std::shared_ptr<const SaveDialog> save_dialog);

}  // namespace trelvik::lib
