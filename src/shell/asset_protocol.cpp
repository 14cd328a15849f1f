/*
 * Serves the embedded front-end files on the application's scheme. Registration hands WebKit a
 * heap-allocated pair of pointers to the table and the policy. Each request then maps its path to
 * a table key and decompresses that file; an HTML page also gets a Content-Security-Policy header
 * with its script hashes. free_data deletes the pair when WebKit releases it.
 */
#include "shell/asset_protocol.h"

#include <memory>
#include <string>

namespace trelvik::shell {

namespace {

SchemeResponse text_response(int status, std::string_view text) {
  return {status, "text/plain; charset=utf-8", {}, {text.begin(), text.end()}};
}

// Holds pointers only, so the table and the policy string must outlive the registration.
struct ProtocolData {
  const AssetTable* table;
  const std::string* csp;
};

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const ProtocolData*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request with no path is served as "/", which maps to /index.html.
  finish_scheme_request(request, asset_response(*data->table, *data->csp, path ? path : "/"));
}

void free_data(gpointer user_data) { std::unique_ptr<ProtocolData> owned(static_cast<ProtocolData*>(user_data)); }

}  // namespace

SchemeResponse asset_response(const AssetTable& table, std::string_view csp,
                              std::string_view request_path) {
  const std::string key = asset_key_for_path(request_path);
  const EmbeddedAsset* asset = table.find(key);
  // For example, "/app.js?v=2" answers 404 "not found: /app.js".
  if (!asset) return text_response(404, "not found: " + key);
  auto served = decompress_asset(*asset);
  if (!served) return text_response(500, served.error());

  SchemeResponse response{200, served->content_type, {}, std::move(served->bytes)};
  if (served->content_type.starts_with("text/html"))
    response.headers.emplace_back("Content-Security-Policy",
                                  merge_script_hashes(csp, table.script_hashes_for(key)));
  return response;
}

void register_asset_protocol(WebKitWebContext* context, const AssetTable& table,
                             const std::string& csp) {
  auto data = std::make_unique<ProtocolData>(ProtocolData{&table, &csp});
  // release hands ownership to WebKit; free_data takes it back.
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve,
                                         data.release(), free_data);
}

}  // namespace trelvik::shell
