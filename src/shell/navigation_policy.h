#pragma once

#include <string_view>

namespace trelvik::shell {

// What a window does with a navigation its page asks for (a link, a form, a script).
enum class NavigationVerdict {
  Load,            // a page of the application's own origin: the window loads it
  Refuse,          // anything else: the current page stays
  OpenWithSystem,  // a web link opened in a new window: it goes to the system browser
};

struct NavigationRequest {
  std::string_view target;  // the requested URI
  bool new_window = false;  // target="_blank", window.open
  bool user_gesture = false;
};

// Only the application's own page is ever in a window: the frame stays on the application's
// origin, and a new window is never opened inside the program. A web link the user opens in a
// new window is the one thing handed on (to the system browser, under the opener's rules).
NavigationVerdict judge_navigation(const NavigationRequest& request);

// True when `uri` parses as a URL of the application's origin (scheme, host and port compared
// after parsing, no user information).
bool is_app_origin_uri(std::string_view uri);

// True when `origin` (a request's serialized Origin header) is the application's own origin.
bool is_app_origin(std::string_view origin);

}  // namespace trelvik::shell
