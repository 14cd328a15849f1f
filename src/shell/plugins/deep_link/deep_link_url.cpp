/*
 * Accepts a command line as a deep link only when its one argument parses as a URL of any scheme
 * and that scheme matches a configured one, ignoring case.
 */
#include "shell/plugins/deep_link/deep_link_url.h"

#include <strings.h>

#include <algorithm>

#include "shell/plugins/http/curl_url_handle.h"

namespace trelvik::shell::plugins {

std::optional<std::string> deep_link_from_command_line(const std::vector<std::string>& argv,
                                                       const std::vector<std::string>& schemes) {
  if (argv.size() != 2) return std::nullopt;
  auto url = parse_curl_url(argv[1], /*any_scheme=*/true);
  if (!url) return std::nullopt;
  auto scheme = url_part(*url, CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  // strcasecmp lets MyApp match myapp.
  bool configured = std::ranges::any_of(
      schemes, [&](const std::string& s) { return strcasecmp(s.c_str(), scheme->c_str()) == 0; });
  if (!configured) return std::nullopt;
  return argv[1];
}

}  // namespace trelvik::shell::plugins
