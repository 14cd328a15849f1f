#pragma once

#include <string_view>

namespace trelvik::shell {

// The script the shell injects at document start into every page (window.__TRELVIK_SHELL__,
// the drag regions); embedded from bridge.js when the program is built.
std::string_view bridge_script();

}  // namespace trelvik::shell
