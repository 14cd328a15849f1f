#include "lib/file_url.h"

#include <memory>

#include <curl/curl.h>

namespace trelvik::lib {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

constexpr std::string_view kNotAPath = "URL is not a valid path";

std::unexpected<std::string> not_a_path() { return std::unexpected(std::string(kNotAPath)); }

}  // namespace

std::expected<std::filesystem::path, std::string> file_url_to_path(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return not_a_path();
  // curl takes a C string: a URL with a NUL inside can name no file.
  const std::string text(url);
  if (text.find('\0') != std::string::npos) return not_a_path();
  // curl refuses file URLs on a host other than this machine, which have no local path here.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return not_a_path();

  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return not_a_path();
  CurlString scheme(raw);
  if (std::string_view(scheme.get()) != "file") return not_a_path();

  raw = nullptr;
  // Decoding refuses a "%00" in the path.
  if (curl_url_get(handle.get(), CURLUPART_PATH, &raw, CURLU_URLDECODE) != CURLUE_OK)
    return not_a_path();
  CurlString path(raw);
  std::string_view decoded(path.get());
  if (decoded.empty() || decoded.front() != '/') return not_a_path();
  return std::filesystem::path(std::string(decoded));
}

}  // namespace trelvik::lib
