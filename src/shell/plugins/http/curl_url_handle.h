#pragma once

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trelvik::shell::plugins {

// Owns one libcurl URL handle (curl_url); every URL the plug-ins look at goes through it, so
// what is checked is exactly what libcurl later sends.
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Parses an absolute URL. `any_scheme` admits schemes libcurl itself cannot fetch (deep links).
std::expected<CurlUrl, std::string> parse_curl_url(std::string_view text, bool any_scheme = false);

// libcurl's process-wide set-up, done once before the first transfer of any thread.
void ensure_curl_ready();

// One part of a parsed URL, or nothing when the URL has no such part.
std::optional<std::string> url_part(const CurlUrl& url, CURLUPart part, unsigned flags = 0);

}  // namespace trelvik::shell::plugins
