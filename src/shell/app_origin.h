#pragma once

#include <string_view>

namespace trelvik::shell {

// The application's own pages live on this origin.
inline constexpr std::string_view kAppScheme = "trelvik";
inline constexpr std::string_view kAppOrigin = "trelvik://localhost";
// Calls from the page travel on this scheme.
inline constexpr std::string_view kIpcScheme = "ipc";

}  // namespace trelvik::shell
