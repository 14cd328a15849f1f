#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/http/curl_url_handle.h"

namespace trelvik::shell::plugins {

// One allowed URL pattern: scheme, host and port must match exactly (host without regard to
// case, the port defaulted by the scheme); the rest of the URL, path and query, is matched as
// a glob in which "*" stands for any run of characters.
struct ScopePattern {
  std::string scheme;
  std::string host;  // lower case
  std::string port;  // decimal
  std::string remainder_glob;
};

// The HTTP plug-in's allow-list. A URL is sent only when it matches a pattern; a URL that
// carries a user name or password is never sent, whatever it names.
class HttpScope {
 public:
  static std::expected<HttpScope, std::string> from_patterns(const std::vector<std::string>& urls);

  // The parsed, normalised URL when it is allowed; the refusal text otherwise.
  std::expected<CurlUrl, std::string> admit(std::string_view url) const;
  bool allows(std::string_view url) const { return admit(url).has_value(); }

 private:
  std::vector<ScopePattern> patterns_;
};

// Glob match with "*" as the only wildcard.
bool glob_matches(std::string_view glob, std::string_view text);

}  // namespace trelvik::shell::plugins
