#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace trelvik::shell {

class App;

struct WebContextOptions {
  std::optional<std::filesystem::path> data_dir;   // the page's storage; none = ephemeral
  std::optional<std::filesystem::path> cache_dir;
  bool automation = false;
};

// The web context shared by the application's views: the asset and ipc schemes, their
// security flags, and with automation allowed the WebDriver session hooks, which hand the
// driver window "main"'s view. Returns a new reference.
WebKitWebContext* make_web_context(App& app, const WebContextOptions& options);

// The content manager every view shares: it injects the bridge script at document start.
WebKitUserContentManager* make_content_manager(bool report_first_paint);

}  // namespace trelvik::shell
