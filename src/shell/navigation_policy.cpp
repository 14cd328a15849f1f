/*
 * Decides what a window does with a requested navigation, and whether a URI or an Origin header
 * belongs to the application's origin. URIs are parsed with GLib's GUri so that scheme, host, port
 * and user information are compared as fields rather than as raw text. judge_navigation builds on
 * these tests: new windows can only go to the system browser, and same-window loads can only stay
 * on the application's origin.
 */
#include "shell/navigation_policy.h"

#include <string>

#include <glib.h>

#include "shell/app_origin.h"

namespace trelvik::shell {

namespace {

struct ParsedUri {
  GUri* uri = nullptr;
  explicit ParsedUri(std::string_view text) {
    const std::string copy(text);
    // A string with an embedded NUL is left unparsed, since c_str() would cut it short and a
    // different URI would be judged; uri stays null and every test returns false.
    if (copy.find('\0') == std::string::npos)
      uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr);
  }
  ~ParsedUri() {
    if (uri) g_uri_unref(uri);
  }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
};

bool is_web_uri(std::string_view text) {
  ParsedUri parsed(text);
  if (!parsed.uri) return false;
  const std::string_view scheme = g_uri_get_scheme(parsed.uri);
  const char* host = g_uri_get_host(parsed.uri);
  return (scheme == "http" || scheme == "https") && host && *host;
}

}  // namespace

bool is_app_origin_uri(std::string_view uri) {
  ParsedUri parsed(uri);
  if (!parsed.uri) return false;
  const char* host = g_uri_get_host(parsed.uri);
  // A port of -1 means the URI named none, so any explicit port is refused.
  return std::string_view(g_uri_get_scheme(parsed.uri)) == kAppScheme && host &&
         std::string_view(host) == "localhost" && g_uri_get_port(parsed.uri) == -1 &&
         g_uri_get_userinfo(parsed.uri) == nullptr;
}

bool is_app_origin(std::string_view origin) { return origin == kAppOrigin; }

NavigationVerdict judge_navigation(const NavigationRequest& request) {
  if (request.new_window)
    return request.user_gesture && is_web_uri(request.target) ? NavigationVerdict::OpenWithSystem
                                                              : NavigationVerdict::Refuse;
  return is_app_origin_uri(request.target) ? NavigationVerdict::Load : NavigationVerdict::Refuse;
}

}  // namespace trelvik::shell
