#pragma once

#include "shell/asset_table.h"
#include "shell/context.h"

namespace trelvik::config {

// The application's compiled-in configuration, with the embedded front-end files. Every value
// is a constant chosen when the program was built (profile: production or development).
shell::Context build_context(shell::AssetTable assets);

// The table of the page's files embedded in this executable.
shell::AssetTable embedded_assets();

}  // namespace trelvik::config
