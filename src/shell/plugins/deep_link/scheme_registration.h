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
  static std::expected<XdgFolders, std::string> from_environment();
};

// The desktop entry that opens our scheme URLs, and the name of its icon file.
inline constexpr char kDeepLinkDesktopFile[] = "trelvik-desktop.desktop";
inline constexpr char kDesktopIconFile[] = "trelvik-desktop.png";

// The program's icon: square, 8-bit RGBA, rows top to bottom.
struct DesktopIcon {
  std::span<const std::uint8_t> rgba;
  int size = 0;
};

// The Exec line of the entry: the program path quoted for desktop entries, then "%u".
std::string desktop_exec_line(const std::filesystem::path& executable);

// Registers `schemes` for the current user: the desktop entry under
// `<data_home>/applications` (rewritten every time, so a moved program is found at its new
// place), with `icon` (when there is one) written as a PNG into the user's icon theme and named by
// its path, and, for
// each scheme, the default handler of "x-scheme-handler/<scheme>" in
// `<config_home>/mimeapps.list`, keeping everything else of that file.
std::expected<void, std::string> register_url_schemes_for_user(
    const std::vector<std::string>& schemes, const std::filesystem::path& executable,
    const XdgFolders& folders, const DesktopIcon& icon);

}  // namespace trelvik::shell::plugins
