/*
 * Reads the compiled-in configuration: the title-bar style from text, a window by label, a
 * plug-in's settings by name.
 */
#include "shell/context.h"

#include <algorithm>
#include <cctype>

namespace trelvik::shell {

TitleBarStyle title_bar_style_from_text(std::string_view text) {
  // A lowered copy makes "Overlay" and "OVERLAY" match; characters pass through unsigned char for
  // tolower.
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "overlay") return TitleBarStyle::Overlay;
  if (lower == "transparent") return TitleBarStyle::Transparent;
  return TitleBarStyle::Visible;
}

const WindowConfig* Context::window(std::string_view label) const {
  // The first window with that label, or nullptr when none has it.
  auto it = std::ranges::find(windows, label, &WindowConfig::label);
  return it == windows.end() ? nullptr : &*it;
}

const nlohmann::json& Context::plugin_settings(std::string_view name) const {
  // A static null gives a lasting reference to return for a missing entry.
  static const nlohmann::json none;
  if (!plugins.is_object()) return none;
  auto it = plugins.find(name);
  return it == plugins.end() ? none : *it;
}

}  // namespace trelvik::shell
