#include "shell/plugins/deep_link/scheme_registration.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace trelvik::shell::plugins {
namespace {

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

std::string take_error(GError* error) {
  std::string text = error ? error->message : "error desconocido";
  if (error) g_error_free(error);
  return text;
}

std::expected<void, std::string> save(GKeyFile* file, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("No pudimos crear " + path.parent_path().string() + ": " + ec.message());
  GError* error = nullptr;
  // Written to a temporary file and renamed: a reader never sees half a file.
  if (!g_key_file_save_to_file(file, path.c_str(), &error))
    return std::unexpected("No pudimos escribir " + path.string() + ": " + take_error(error));
  return {};
}

// A list kept elsewhere (a dotfiles folder) and linked here is written where it lives: the
// rename of a save would otherwise put a plain file in place of the link.
std::filesystem::path through_links(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target;
}

std::filesystem::path home_or_empty() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::path();
}

std::filesystem::path from_env(const char* name, const char* fallback_below_home) {
  const char* value = std::getenv(name);
  if (value && *value && std::filesystem::path(value).is_absolute()) return value;
  auto home = home_or_empty();
  return home.empty() ? home : home / fallback_below_home;
}

// The icon as a PNG in the user's hicolor theme; its path.
std::expected<std::filesystem::path, std::string> save_icon(const DesktopIcon& icon,
                                                            const std::filesystem::path& data_home) {
  const std::size_t side = icon.size > 0 ? static_cast<std::size_t>(icon.size) : 0;
  if (side == 0 || icon.rgba.size() != side * side * 4)
    return std::unexpected(std::string("El icono de la aplicación no es válido."));
  const std::string dimension = std::to_string(side) + "x" + std::to_string(side);
  const auto path = data_home / "icons" / "hicolor" / dimension / "apps" / kDesktopIconFile;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("No pudimos crear " + path.parent_path().string() + ": " + ec.message());
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.size, icon.size,
                               icon.size * 4, nullptr, nullptr),
      &g_object_unref);
  GError* error = nullptr;
  if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &error, nullptr))
    return std::unexpected("No pudimos escribir " + path.string() + ": " + take_error(error));
  return path;
}

}  // namespace

std::expected<XdgFolders, std::string> XdgFolders::from_environment() {
  XdgFolders folders{from_env("XDG_DATA_HOME", ".local/share"), from_env("XDG_CONFIG_HOME", ".config")};
  if (folders.data_home.empty() || folders.config_home.empty())
    return std::unexpected(std::string("No encontramos la carpeta personal del usuario."));
  return folders;
}

std::string desktop_exec_line(const std::filesystem::path& executable) {
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a literal percent in Exec is written twice
    quoted += c;
  }
  return quoted + "\" %u";
}

std::expected<void, std::string> register_url_schemes_for_user(
    const std::vector<std::string>& schemes, const std::filesystem::path& executable,
    const XdgFolders& folders, const DesktopIcon& icon) {
  if (schemes.empty()) return {};
  // A shell built without an icon (a test host) registers its entry without one.
  std::optional<std::filesystem::path> icon_path;
  if (!icon.rgba.empty()) {
    auto saved_icon = save_icon(icon, folders.data_home);
    if (!saved_icon) return std::unexpected(saved_icon.error());
    icon_path = std::move(*saved_icon);
  }
  KeyFile entry(g_key_file_new());
  const char* group = "Desktop Entry";
  std::string mime_types;
  for (const auto& scheme : schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  g_key_file_set_string(entry.get(), group, "Type", "Application");
  g_key_file_set_string(entry.get(), group, "Name", "Trelvik");
  g_key_file_set_string(entry.get(), group, "Exec", desktop_exec_line(executable).c_str());
  if (icon_path) g_key_file_set_string(entry.get(), group, "Icon", icon_path->c_str());
  g_key_file_set_string(entry.get(), group, "Terminal", "false");
  g_key_file_set_string(entry.get(), group, "NoDisplay", "true");
  g_key_file_set_string(entry.get(), group, "MimeType", mime_types.c_str());
  if (auto saved = save(entry.get(), folders.data_home / "applications" / kDeepLinkDesktopFile); !saved)
    return saved;

  const auto list_path = folders.config_home / "mimeapps.list";
  KeyFile list(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(list.get(), list_path.c_str(),
                                 static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS |
                                                            G_KEY_FILE_KEEP_TRANSLATIONS),
                                 &error)) {
    // A missing list is started afresh; an unreadable one is not overwritten.
    bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string cause = take_error(error);
    if (!missing) return std::unexpected("No pudimos leer " + list_path.string() + ": " + cause);
  }
  for (const auto& scheme : schemes) {
    std::string type = "x-scheme-handler/" + scheme;
    g_key_file_set_string(list.get(), "Default Applications", type.c_str(), kDeepLinkDesktopFile);
  }
  return save(list.get(), through_links(list_path));
}

}  // namespace trelvik::shell::plugins
