#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "lib/reply_file.h"

namespace trelvik::shell {

// The application's own pages live on this origin.
inline constexpr std::string_view kAppScheme = "trelvik";
inline constexpr std::string_view kAppOrigin = "trelvik://localhost";
// Calls from the page travel on this scheme.
inline constexpr std::string_view kIpcScheme = "ipc";

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  std::optional<lib::ReplyFile> file{};  // when set, the body is read from it as it is sent
};

// Answers a custom-scheme request with `response`; main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// True when `uri` is a page of the application's own origin.
bool is_app_page(std::string_view uri);

}  // namespace trelvik::shell
