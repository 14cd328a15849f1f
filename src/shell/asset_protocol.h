#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/asset_table.h"
#include "shell/scheme_response.h"

namespace trelvik::shell {

// What the asset protocol answers for one request path: the decompressed file with its
// content type; HTML pages also carry the content-security policy with the table's hashes.
SchemeResponse asset_response(const AssetTable& table, std::string_view csp,
                              std::string_view request_path);

// Serves the embedded files on the application's scheme. `table` and `csp` must outlive the
// web context.
void register_asset_protocol(WebKitWebContext* context, const AssetTable& table,
                             const std::string& csp);

}  // namespace trelvik::shell
