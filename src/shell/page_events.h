#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace trelvik::shell {

// Hands one event to the page of `view` by evaluating the bridge's dispatch function with the
// event name and the compact JSON payload. Main thread only.
void dispatch_to_page(WebKitWebView* view, std::string_view event, std::string_view payload_json);

}  // namespace trelvik::shell
