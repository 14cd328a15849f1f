#include "shell/plugins/shell_open/open_url.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <strings.h>

#include "util/session_umask.h"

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

namespace {

// Runs in the started program's process between fork and exec: it gets the session's umask
// instead of this program's private one, so its own files (a browser's downloads) are the user's
// as usual.
void use_session_umask(gpointer mask) { ::umask(*static_cast<const mode_t*>(mask)); }

// The default application for the URL's scheme, started by us so that it gets the session's
// umask; false with `error` unset when there is none we can start that way (the system's own
// lookup is then used).
bool launch_scheme_handler(const std::string& url, GAppLaunchContext* launch, GError** error) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(g_uri_get_scheme(uri));
  g_uri_unref(uri);
  if (!handler) return false;
  bool launched = false;
  if (G_IS_DESKTOP_APP_INFO(handler)) {
    mode_t mask = util::session_umask();
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    launched = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(handler), &uris, launch, G_SPAWN_SEARCH_PATH, use_session_umask, &mask,
        nullptr, nullptr, error);
  }
  g_object_unref(handler);
  return launched;
}

}  // namespace

std::expected<void, std::string> open_with_system(
    std::string_view url, const std::vector<std::string>& unset_variables) {
  auto checked = checked_url_to_open(url);
  if (!checked) return std::unexpected(checked.error());
  GAppLaunchContext* launch = g_app_launch_context_new();
  for (const auto& name : unset_variables) g_app_launch_context_unsetenv(launch, name.c_str());
  GError* error = nullptr;
  bool launched = launch_scheme_handler(*checked, launch, &error);
  if (!launched && !error) launched = g_app_info_launch_default_for_uri(checked->c_str(), launch, &error);
  g_object_unref(launch);
  if (!launched) {
    std::string cause = error ? error->message : "";
    if (error) g_error_free(error);
    return std::unexpected("No pudimos abrir el enlace: " + cause);
  }
  return {};
}

}  // namespace trelvik::shell::plugins
