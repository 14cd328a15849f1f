#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/asset_table.h"
#include "shell/capability.h"

namespace trelvik::shell {

enum class TitleBarStyle { Visible = 0, Transparent = 1, Overlay = 2 };

// Reads the window record's text form: "overlay" and "transparent" (any letter case), anything
// else is the visible title bar.
TitleBarStyle title_bar_style_from_text(std::string_view text);

// One window of the configuration. Keys that mean nothing to GTK (title-bar style, link
// preview, autofill...) are carried as data so the record stays whole.
struct WindowConfig {
  std::string label;
  std::string url;  // an application file, e.g. "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;

  bool create = true, drag_drop_enabled = true, resizable = true, maximizable = true,
       minimizable = true, closable = true, focus = true, focusable = true, visible = true,
       decorations = true, shadow = true, allow_link_preview = true,
       general_autofill_enabled = true;
  bool center = false, fullscreen = false, transparent = false, maximized = false,
       always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false,
       content_protected = false, skip_taskbar = false, accept_first_mouse = false,
       incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false,
       use_https_scheme = false, javascript_disabled = false,
       disable_input_accessory_view = false;
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string authors;
};

struct BuildSettings {
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
};

// The web origins and backend of one build profile; the policy, the HTTP scope, the updater
// endpoint and the page's configuration all come from these.
struct ProfileSettings {
  std::string name;              // "production" or "development"
  std::string api_base_url;      // the maker's web origin with "www."
  std::string web_origin;        // the maker's web origin without it
  std::string supabase_url;      // the hosted backend
  std::string supabase_anon_key;
};

// Everything the shell knows about this application, compiled in.
struct Context {
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string dev_csp;
  nlohmann::json plugins = nlohmann::json::object();  // settings keyed by plug-in name
  BuildSettings build;
  ProfileSettings profile;
  std::span<const std::uint8_t> window_icon_rgba;  // 16 x 16, rows top to bottom
  int window_icon_size = 16;
  AssetTable assets;
  std::vector<Capability> capabilities;
  std::vector<std::string> http_scope;  // URL patterns for the HTTP plug-in

  const WindowConfig* window(std::string_view label) const;
  // The plug-in's settings, or JSON null when the configuration has none for it.
  const nlohmann::json& plugin_settings(std::string_view name) const;
};

}  // namespace trelvik::shell
