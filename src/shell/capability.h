#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trelvik::shell {

// Which plug-in commands the pages of some windows may call. Each permission is the exact
// command text "plugin:NAME|COMMAND"; nothing is matched by prefix or pattern, and a command
// without an entry is refused.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // window labels the capability applies to
  std::vector<std::string> permissions;  // granted commands

  bool applies_to(std::string_view window_label) const;
  bool grants(std::string_view command) const;
};

// True when one of the capabilities for the calling window grants `command` and the call comes
// from the application's own pages.
bool command_allowed(const std::vector<Capability>& capabilities, std::string_view window_label,
                     bool from_app_origin, std::string_view command);

// The page's refusal text for a plug-in command that is not granted.
std::string refusal_text(std::string_view command);

// Splits "plugin:NAME|COMMAND" into NAME and COMMAND; false when the text is not of that form.
bool split_plugin_command(std::string_view full, std::string_view& plugin, std::string_view& command);

}  // namespace trelvik::shell
