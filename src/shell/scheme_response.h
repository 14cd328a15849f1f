#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "lib/reply_file.h"
#include "shell/app_origin.h"

namespace trelvik::shell {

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
