/*
 * Registers the program as the current user's handler of URL schemes by writing files into the XDG
 * folders. XdgFolders::from_environment resolves the user data folder, the config folder and the
 * system data folders from the environment. register_url_schemes_for_user then writes three things
 * in order: the icon PNG when pixels are given, the desktop entry that names that icon, and the
 * defaults in mimeapps.list that name that entry. Each failure becomes one sentence in the
 * returned list and the remaining steps still run, except when the entry cannot be written, which
 * ends the run.
 */
#include "shell/plugins/deep_link/scheme_registration.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "shell/plugins/deep_link/mimeapps_list.h"
#include "util/user_file.h"

namespace trelvik::shell::plugins {
namespace {

namespace fs = std::filesystem;

// Takes ownership of the GError: it copies the message and then frees the error, so callers must
// not use `error` afterwards. A null error yields a generic text.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "error desconocido";
  if (error) g_error_free(error);
  return text;
}

std::string cannot_create(const fs::path& folder, const std::error_code& error) {
  return "No pudimos crear " + folder.string() + ": " + error.message();
}

std::string cannot_write(const fs::path& file, const std::string& cause) {
  return "No pudimos escribir " + file.string() + ": " + cause;
}

// Writes `content` at `path` (missing folders below `base` made first); the failure, if any.
std::optional<std::string> save(const fs::path& path, std::string_view content, const fs::path& base,
                                util::ReplacedMode replaced) {
  if (auto made = util::make_user_folders(path.parent_path(), base); !made)
    return cannot_create(path.parent_path(), made.error());
  if (auto written = util::write_user_file(path, content, replaced); !written)
    return cannot_write(path, written.error().message());
  return std::nullopt;
}

// An unset HOME and an empty HOME both give an empty path, which callers treat as having no home
// folder.
std::filesystem::path home_or_empty() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::path();
}

std::filesystem::path from_env(const char* name, const char* fallback_below_home) {
  const char* value = std::getenv(name);
  // Only an absolute value is used. A relative or empty value counts as unset, so
  // XDG_DATA_HOME="data" with HOME=/home/u gives /home/u/.local/share.
  if (value && *value && std::filesystem::path(value).is_absolute()) return value;
  auto home = home_or_empty();
  // Without a home folder the result stays empty, and from_environment turns that into its error.
  return home.empty() ? home : home / fallback_below_home;
}

std::vector<fs::path> data_dirs_from_env() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  // An unset or empty variable falls back to the two usual system folders.
  std::string list = value && *value ? value : "/usr/local/share:/usr/share";
  std::vector<fs::path> dirs;
  std::stringstream in(list);
  // Splits on ':' and keeps only absolute entries, so "/opt/share::rel" yields just /opt/share:
  // the empty segment and the relative one are dropped.
  for (std::string dir; std::getline(in, dir, ':');)
    if (fs::path(dir).is_absolute()) dirs.emplace_back(dir);
  return dirs;
}

// The icon as a PNG in the user's hicolor theme; its path.
std::expected<fs::path, std::string> save_icon(const DesktopIcon& icon, const fs::path& data_home,
                                               const std::string& file_name) {
  // A non-positive size becomes 0 and is refused. The buffer must hold exactly size×size×4 bytes,
  // so a 48-pixel icon needs 9216.
  const std::size_t side = icon.size > 0 ? static_cast<std::size_t>(icon.size) : 0;
  if (side == 0 || icon.rgba.size() != side * side * 4)
    return std::unexpected(std::string("El icono de la aplicación no es válido."));
  const std::string dimension = std::to_string(side) + "x" + std::to_string(side);
  // A 48-pixel icon goes to <data_home>/icons/hicolor/48x48/apps/<file_name>.
  const auto path = data_home / "icons" / "hicolor" / dimension / "apps" / file_name;
  // Wraps the caller's pixels without copying them (no destroy function is passed), so `icon.rgba`
  // must stay alive until encoding ends. The rowstride is size*4 because the rows are packed.
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.size, icon.size,
                               icon.size * 4, nullptr, nullptr),
      &g_object_unref);
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* error = nullptr;
  // Encoding happens in memory before any folder is made, so a failed encode leaves nothing on
  // disk.
  if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &png_size, "png", &error, nullptr))
    return std::unexpected(cannot_write(path, take_error(error)));
  // Takes the PNG buffer so g_free releases it on both paths out, after save has written it.
  std::unique_ptr<gchar, decltype(&g_free)> owned(png, &g_free);
  if (auto failed = save(path, std::string_view(png, png_size), data_home, util::ReplacedMode::Session))
    return std::unexpected(*failed);
  // This absolute path becomes the entry's Icon value.
  return path;
}

std::string desktop_entry(const std::vector<std::string>& schemes, const fs::path& executable,
                          const std::optional<fs::path>& icon_path) {
  // GKeyFile produces the text, so values are escaped the way key files require.
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> entry(g_key_file_new(), &g_key_file_free);
  const char* group = "Desktop Entry";
  std::string mime_types;
  // Each scheme adds one type and its separator, so {"foo","bar"} gives
  // "x-scheme-handler/foo;x-scheme-handler/bar;".
  for (const auto& scheme : schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  g_key_file_set_string(entry.get(), group, "Type", "Application");
  g_key_file_set_string(entry.get(), group, "Name", "Trelvik");
  g_key_file_set_string(entry.get(), group, "Exec", desktop_exec_line(executable).c_str());
  if (icon_path) g_key_file_set_string(entry.get(), group, "Icon", icon_path->c_str());
  g_key_file_set_string(entry.get(), group, "Terminal", "false");
  // NoDisplay keeps the entry out of menus while it still serves as a handler.
  g_key_file_set_string(entry.get(), group, "NoDisplay", "true");
  g_key_file_set_string(entry.get(), group, "MimeType", mime_types.c_str());
  std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_to_data(entry.get(), nullptr, nullptr), &g_free);
  return text ? text.get() : "";
}

// Whether `entry` is a desktop entry the desktop can find: a default naming one that was removed
// holds nothing.
bool entry_exists(const std::string& entry, const XdgFolders& folders) {
  std::error_code ec;
  // Passing `ec` makes a failed check count as absent instead of throwing. The user folder is
  // looked at before the system folders.
  if (fs::exists(folders.data_home / "applications" / entry, ec)) return true;
  for (const auto& dir : folders.data_dirs)
    if (fs::exists(dir / "applications" / entry, ec)) return true;
  return false;
}

// The list's text; empty for a list that does not exist yet. None when it cannot be read (it is
// then not rewritten either).
std::expected<std::string, std::string> read_list(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Only a missing file counts as an empty list, which the first default then creates. Other
  // status errors give a non-regular type and so a read failure.
  if (status.type() == fs::file_type::not_found) return std::string();
  if (!fs::is_regular_file(status))
    return std::unexpected("No pudimos leer " + path.string() + ": no es un archivo");
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A stream failure is reported instead of returning a partial text, because rewriting from that
  // text would drop the user's other lines.
  if (!in || in.bad()) return std::unexpected("No pudimos leer " + path.string());
  return text.str();
}

std::optional<std::string> set_defaults(const std::vector<std::string>& schemes, const std::string& entry,
                                        const XdgFolders& folders, bool takes_held_defaults) {
  const auto path = folders.config_home / "mimeapps.list";
  auto list = read_list(path);
  if (!list) return list.error();
  std::string edited = *list;
  for (const auto& scheme : schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    // `holder` is the entry the list currently names for this type, if any.
    const auto holder = default_entry(edited, type);
    // A default counts as held only when it names another entry that can still be found. A default
    // naming this entry, or naming a removed entry, is always replaced.
    const bool held = holder && *holder != entry && entry_exists(*holder, folders);
    // For example, if "other.desktop" holds the scheme and exists in /usr/share/applications, a
    // build with takes_held_defaults false leaves it alone.
    if (held && !takes_held_defaults) continue;
    // Edits build on the same text, so each scheme sees the changes made for the schemes before
    // it.
    edited = with_default_entry(edited, type, entry);
  }
  // An unchanged list is not rewritten, so repeated starts leave the file untouched.
  if (edited == *list) return std::nullopt;
  return save(path, edited, folders.config_home, util::ReplacedMode::Kept);
}

}  // namespace

std::expected<XdgFolders, std::string> XdgFolders::from_environment() {
  XdgFolders folders{from_env("XDG_DATA_HOME", ".local/share"), from_env("XDG_CONFIG_HOME", ".config"),
                     data_dirs_from_env()};
  // Both home folders must resolve. An empty data_dirs list is accepted.
  if (folders.data_home.empty() || folders.config_home.empty())
    return std::unexpected(std::string("No encontramos la carpeta personal del usuario."));
  return folders;
}

std::string desktop_exec_line(const std::filesystem::path& executable) {
  // For example, /opt/My App/run$ becomes "/opt/My App/run\$" %u, and /a%b becomes "/a%%b" %u. %u
  // is where the desktop puts the single URL.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a literal percent in Exec is written twice
    quoted += c;
  }
  return quoted + "\" %u";
}

std::vector<std::string> register_url_schemes_for_user(const std::vector<std::string>& schemes,
                                                       const std::filesystem::path& executable,
                                                       const XdgFolders& folders,
                                                       const DesktopIcon& icon,
                                                       const DesktopRegistration& registration) {
  std::vector<std::string> failures;
  // No schemes means no files at all, not even the icon.
  if (schemes.empty()) return failures;
  // A shell built without an icon (a test host) registers its entry without one.
  std::optional<fs::path> icon_path;
  // An icon that fails is recorded, and the entry is still written, without an Icon key.
  if (!icon.rgba.empty()) {
    if (auto saved = save_icon(icon, folders.data_home, registration.entry_name + ".png")) icon_path = *saved;
    else failures.push_back(saved.error());
  }
  const std::string entry = registration.entry_name + ".desktop";
  if (auto failed = save(folders.data_home / "applications" / entry,
                         desktop_entry(schemes, executable, icon_path), folders.data_home,
                         util::ReplacedMode::Session)) {
    failures.push_back(*failed);
    return failures;  // a default would name an entry that is not there
  }
  // Runs only once the entry file exists, so every default it writes names a real entry.
  if (auto failed = set_defaults(schemes, entry, folders, registration.takes_held_defaults))
    failures.push_back(*failed);
  return failures;
}

}  // namespace trelvik::shell::plugins
