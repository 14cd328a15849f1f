/*
 * Wraps libcurl's URL API: process-wide set-up run once, parsing text into an owned handle, and
 * reading single parts back as strings.
 */
#include "shell/plugins/http/curl_url_handle.h"

#include <mutex>

namespace trelvik::shell::plugins {

void ensure_curl_ready() {
  static std::once_flag once;
  // call_once runs the set-up a single time, even when several threads reach it together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<CurlUrl, std::string> parse_curl_url(std::string_view text, bool any_scheme) {
  CurlUrl url(curl_url());
  if (!url) return std::unexpected(std::string("sin memoria para leer la dirección"));
  // Without this flag, libcurl refuses schemes it cannot fetch.
  unsigned flags = any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0;
  std::string owned(text);
  // Text holding a NUL is refused because libcurl reads a C string and would see only the part
  // before the NUL.
  if (owned.find('\0') != std::string::npos)
    return std::unexpected(std::string("la dirección no es válida"));
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), flags);
  if (rc != CURLUE_OK)
    return std::unexpected(std::string("la dirección no es válida: ") + curl_url_strerror(rc));
  return url;
}

std::optional<std::string> url_part(const CurlUrl& url, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(url.get(), part, &value, flags) != CURLUE_OK || value == nullptr)
    return std::nullopt;
  // The part is copied first, because it was allocated by libcurl and must be released with
  // curl_free.
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace trelvik::shell::plugins
