/*
 * Decides whether a page may call a plug-in command, by exact string equality against the
 * configured capabilities, and splits a "plugin:NAME|COMMAND" name into its parts.
 */
#include "shell/capability.h"

#include <algorithm>

namespace trelvik::shell {

bool Capability::applies_to(std::string_view window_label) const {
  return std::ranges::find(windows, window_label) != windows.end();
}

bool Capability::grants(std::string_view command) const {
  return std::ranges::find(permissions, command) != permissions.end();
}

bool command_allowed(const std::vector<Capability>& capabilities, std::string_view window_label,
                     bool from_app_origin, std::string_view command) {
  // A page of another origin is refused before any capability is consulted.
  if (!from_app_origin) return false;
  // One capability listing both the window and the command is enough; with no capabilities every
  // command is refused.
  return std::ranges::any_of(capabilities, [&](const Capability& c) {
    return c.applies_to(window_label) && c.grants(command);
  });
}

std::string refusal_text(std::string_view command) {
  return std::string(command) + " not allowed. Command not found in the permissions of this window";
}

bool split_plugin_command(std::string_view full, std::string_view& plugin,
                          std::string_view& command) {
  constexpr std::string_view prefix = "plugin:";
  if (!full.starts_with(prefix)) return false;
  std::string_view rest = full.substr(prefix.size());
  auto bar = rest.find('|');
  // "plugin:|x", "plugin:x|" and "plugin:x" are rejected; only the first bar splits, so
  // "plugin:a|b|c" gives plugin "a" and command "b|c".
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  plugin = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

}  // namespace trelvik::shell
