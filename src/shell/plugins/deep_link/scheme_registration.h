#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace trelvik::shell::plugins {

// Where the desktop looks for applications and for the user's default handlers.
struct XdgFolders {
  std::filesystem::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
  std::vector<std::filesystem::path> data_dirs;  // $XDG_DATA_DIRS, else /usr/local/share, /usr/share
  static std::expected<XdgFolders, std::string> from_environment();
};

// How one build of the program appears on the desktop: its desktop entry is
// "<entry_name>.desktop" and its icon "<entry_name>.png". An installed program takes the
// default of its schemes at every start; a build that sits beside it (the development build)
// takes a default only where no other program holds it.
struct DesktopRegistration {
  std::string entry_name = "trelvik-desktop";
  bool takes_held_defaults = true;
};

// The program's icon: square, 8-bit RGBA, rows top to bottom.
struct DesktopIcon {
  std::span<const std::uint8_t> rgba;
  int size = 0;
};

// The Exec line of the entry: the program path quoted for desktop entries, then "%u".
std::string desktop_exec_line(const std::filesystem::path& executable);

// Registers `schemes` for the current user: the desktop entry under `<data_home>/applications`
// (rewritten every time, so a moved program is found at its new place), with `icon` (when there
// is one) written as a PNG into the user's icon theme and named by its path, and, for each
// scheme, the default handler of "x-scheme-handler/<scheme>" in `<config_home>/mimeapps.list`,
// keeping every other line of that file. Each step that fails is passed over: an icon that cannot
// be written leaves the entry without one, an entry that cannot be written leaves the defaults
// alone. Answers what failed, one sentence each; nothing when everything was registered.
std::vector<std::string> register_url_schemes_for_user(const std::vector<std::string>& schemes,
                                                       const std::filesystem::path& executable,
                                                       const XdgFolders& folders,
                                                       const DesktopIcon& icon,
                                                       const DesktopRegistration& registration = {});

}  // namespace trelvik::shell::plugins
