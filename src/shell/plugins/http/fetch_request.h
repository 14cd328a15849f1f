#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/plugins/http/fetch_types.h"

namespace trelvik::shell::plugins {

// The largest request body the page may send through the plug-in: far above any API call's
// JSON; a larger one is refused before anything is sent.
inline constexpr std::size_t kFetchBodyLimit = 16 * 1024 * 1024;

// The request the page describes in `fetch`'s arguments ({clientConfig: {method, url, headers,
// data, connectTimeout?, maxRedirections?}}). Any member of the wrong type, a method that is
// not an HTTP token, a header the page may not set or a body over `body_limit` is refused with
// the text the page sees; nothing here throws.
std::expected<FetchRequest, std::string> fetch_request_from(const nlohmann::json& args,
                                                            std::size_t body_limit = kFetchBodyLimit);

// What every request must be, whoever built it: a method that is an HTTP token, header names
// that are tokens, values without CR, LF or NUL, and none of the transport's own headers.
std::expected<void, std::string> check_request(const FetchRequest& request);

// An HTTP token: one or more of the characters a method or a header name may hold.
bool is_http_token(std::string_view text);

// Headers the transport itself writes from the request (its target, its framing, its
// connection); a value from the page could split or smuggle a request.
bool is_transport_header(std::string_view name);

}  // namespace trelvik::shell::plugins
