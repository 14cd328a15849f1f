#include "shell/plugins/shell_open/open_url.h"

#include <gio/gio.h>
#include <strings.h>

namespace trelvik::shell::plugins {

std::expected<std::string, std::string> checked_url_to_open(std::string_view url) {
  const std::string text(url);
  const std::string refused =
      "Solo podemos abrir enlaces web (http o https) o de correo (mailto): " + text;
  if (text.find('\0') != std::string::npos) return std::unexpected(refused);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    g_error_free(error);
    return std::unexpected(refused);
  }
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool web = strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0;
  bool mail = strcasecmp(scheme, "mailto") == 0;
  bool ok = (web && host && *host) || (mail && *g_uri_get_path(uri));
  g_uri_unref(uri);
  if (!ok) return std::unexpected(refused);
  return text;
}

std::expected<void, std::string> open_with_system(std::string_view url) {
  auto checked = checked_url_to_open(url);
  if (!checked) return std::unexpected(checked.error());
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(checked->c_str(), nullptr, &error)) {
    std::string cause = error ? error->message : "";
    if (error) g_error_free(error);
    return std::unexpected("No pudimos abrir el enlace: " + cause);
  }
  return {};
}

}  // namespace trelvik::shell::plugins
