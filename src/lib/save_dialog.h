#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trelvik::lib {

// A file filter of a save dialog: its shown name and the extensions it admits (without dots).
struct SaveDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// What a save dialog is asked to show.
struct SaveDialogRequest {
  std::string window_label;   // parent window; the dialog has none when it cannot be found
  std::string proposed_name;  // file name offered in the name field
  std::vector<SaveDialogFilter> filters;
};

// A destination given as a URL (some dialogs answer "file://…" instead of a path).
struct FileUrl {
  std::string url;
};

// The user's choice: a local path, or a URL that still has to be turned into one.
using SaveDestination = std::variant<std::filesystem::path, FileUrl>;

// The system's save dialog. The shell's dialog plug-in implements it; tests script it.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;

  // Shows the dialog and blocks the calling thread (a command worker, never the main thread)
  // until the user answers. None when the user cancelled or closed it, and also when the dialog
  // cannot be shown at all (for example once the main loop has ended), so no caller waits
  // forever.
  virtual std::optional<SaveDestination> ask_save_path(const SaveDialogRequest& request) const = 0;
};

}  // namespace trelvik::lib
