#include "shell/page_events.h"

#include <string>

#include "util/json_writer.h"

namespace trelvik::shell {

void dispatch_to_page(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  // The payload is checked JSON (App::emit refuses anything else), so it is a valid literal.
  std::string script = "window.__TRELVIK_SHELL__&&window.__TRELVIK_SHELL__.__dispatch(";
  json::append_escaped(script, event);
  script += ',';
  script += payload_json;
  script += ')';
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace trelvik::shell
