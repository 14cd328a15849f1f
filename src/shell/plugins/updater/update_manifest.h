#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins/updater/semantic_version.h"

namespace trelvik::shell::plugins {

// The platform key this build looks for under "platforms".
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// What the update endpoint announces: the version, its notes and date, and for this platform
// the artifact's URL and its minisign signature.
struct UpdateManifest {
  SemanticVersion version;
  std::string version_text;  // as written in the manifest
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// Reads a manifest of the form {"version", "notes", "pub_date", "platforms": {PLATFORM: {"url",
// "signature"}}}; a manifest without "platforms" may carry "url" and "signature" itself.
std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view json_text,
                                                                 std::string_view platform = kUpdatePlatform);

}  // namespace trelvik::shell::plugins
