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

std::expected<void, std::string> open_with_system(
    std::string_view url, const std::vector<std::string>& unset_variables) {
  auto checked = checked_url_to_open(url);
  if (!checked) return std::unexpected(checked.error());
  GAppLaunchContext* launch = g_app_launch_context_new();
  for (const auto& name : unset_variables) g_app_launch_context_unsetenv(launch, name.c_str());
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(checked->c_str(), launch, &error);
  g_object_unref(launch);
  if (!launched) {
    std::string cause = error ? error->message : "";
    if (error) g_error_free(error);
    return std::unexpected("No pudimos abrir el enlace: " + cause);
  }
  return {};
}

}  // namespace trelvik::shell::plugins
