#pragma once

#include <memory>

#include "lib/save_dialog.h"
#include "shell/app.h"

namespace trelvik::shell::plugins {

// The system's save dialog over GtkFileChooserNative. It is built and shown on the main
// thread, while the asking worker waits; the main loop keeps turning meanwhile. When the
// application has gone or the main loop ended, the answer is "cancelled".
class GtkSaveDialog final : public lib::SaveDialog {
 public:
  explicit GtkSaveDialog(std::weak_ptr<App> app) : app_(std::move(app)) {}
  std::optional<lib::SaveDestination> ask_save_path(const lib::SaveDialogRequest& request) const override;

 private:
  std::weak_ptr<App> app_;
};

}  // namespace trelvik::shell::plugins
