/*
 * Decides which URLs the page may reach. Each configured pattern becomes a lowercase scheme and
 * host, a port with its default filled in, and a glob over path and query. A URL is admitted only
 * when its parsed parts equal one pattern's scheme, host and port and its remainder matches that
 * glob. `from_patterns` builds the list once. `admit` parses with libcurl, refuses user info, and
 * returns the parsed URL so the caller uses exactly what was checked.
 */
#include "shell/plugins/http/http_scope.h"

#include <algorithm>
#include <cctype>

namespace trelvik::shell::plugins {
namespace {

std::string lower(std::string text) {
  // Each byte is converted through `unsigned char` so `tolower` never receives a negative value.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct UrlParts {
  std::string scheme, host, port, remainder;
  bool has_userinfo = false;
};

std::optional<UrlParts> split(const CurlUrl& url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  auto host = url_part(url, CURLUPART_HOST);
  auto port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = url_part(url, CURLUPART_PATH);
  if (!scheme || !host || !port || !path) return std::nullopt;
  UrlParts parts{lower(*scheme), lower(*host), *port, *path, false};
  if (auto query = url_part(url, CURLUPART_QUERY)) parts.remainder += "?" + *query;
  parts.has_userinfo = url_part(url, CURLUPART_USER).has_value() ||
                       url_part(url, CURLUPART_PASSWORD).has_value() ||
                       url_part(url, CURLUPART_OPTIONS).has_value();
  return parts;
}

}  // namespace

bool glob_matches(std::string_view glob, std::string_view text) {
  // Iterative match with back-tracking to the last star: linear enough for short URLs.
  std::size_t g = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g;
      ++t;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

std::expected<HttpScope, std::string> HttpScope::from_patterns(
    const std::vector<std::string>& urls) {
  HttpScope scope;
  for (const auto& text : urls) {
    // The pattern's own "*" would confuse the URL parser inside the path; it only ever
    // appears in the remainder, so the origin part is parsed alone.
    auto after_scheme = text.find("://");
    if (after_scheme == std::string::npos)
      return std::unexpected("El patrón de direcciones no es válido: " + text);
    auto path_start = text.find('/', after_scheme + 3);
    std::string origin = text.substr(0, path_start);
    std::string remainder = path_start == std::string::npos ? "/" : text.substr(path_start);
    auto parsed = parse_curl_url(origin + "/");
    if (!parsed) return std::unexpected("El patrón de direcciones no es válido: " + text);
    auto parts = split(*parsed);
    if (!parts || parts->has_userinfo)
      return std::unexpected("El patrón de direcciones no es válido: " + text);
    scope.patterns_.push_back({parts->scheme, parts->host, parts->port, remainder});
  }
  return scope;
}

std::expected<CurlUrl, std::string> HttpScope::admit(std::string_view url) const {
  const std::string refused = "La dirección no está permitida: " + std::string(url);
  auto parsed = parse_curl_url(url);
  if (!parsed) return std::unexpected(refused);
  auto parts = split(*parsed);
  if (!parts || parts->has_userinfo) return std::unexpected(refused);
  for (const auto& p : patterns_) {
    if (p.scheme == parts->scheme && p.host == parts->host && p.port == parts->port &&
        glob_matches(p.remainder_glob, parts->remainder))
      return std::move(*parsed);
  }
  return std::unexpected(refused);
}

}  // namespace trelvik::shell::plugins
