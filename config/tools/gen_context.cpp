// Turns the configuration's data files (app.json, the capability, one build profile and the
// window icon's pixels) into the C++ of build_context. With UPDATER_PUBKEY (a minisign public-key
// file), the updater trusts that key instead of one named by the profile.
//   gen_context APP_JSON CAPABILITY_JSON PROFILE_JSON PROFILE_NAME ICON_RGBA OUTPUT_CPP [UPDATER_PUBKEY]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "cpp_literal.h"

using nlohmann::json;
using trelvik::codegen::cpp_bytes;
using trelvik::codegen::cpp_string;

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The updater's setting holds the public-key file as base64 text.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// Replaces every ${key} by the profile's value; an unknown key is an error.
std::string substitute(std::string text, const json& profile) {
  for (std::size_t pos; (pos = text.find("${")) != std::string::npos;) {
    auto end = text.find('}', pos);
    if (end == std::string::npos) throw std::runtime_error("unclosed ${ in " + text);
    std::string key = text.substr(pos + 2, end - pos - 2);
    if (!profile.contains(key)) throw std::runtime_error("profile has no " + key);
    text.replace(pos, end - pos + 1, profile[key].get<std::string>());
  }
  return text;
}

json substitute_all(const json& value, const json& profile) {
  if (value.is_string()) return substitute(value.get<std::string>(), profile);
  if (value.is_array()) {
    json out = json::array();
    for (const auto& v : value) out.push_back(substitute_all(v, profile));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [k, v] : value.items()) out[k] = substitute_all(v, profile);
    return out;
  }
  return value;
}

// Directives joined by "; ", each its name and sources separated by blanks; a source named
// twice (the development profile's origins coincide) is written once.
std::string csp_line(const json& directives, const std::string& extra_connect) {
  std::string out;
  for (const auto& d : directives) {
    std::vector<std::string> parts;
    for (const auto& s : d) {
      std::string source = s.get<std::string>();
      if (std::find(parts.begin(), parts.end(), source) == parts.end()) parts.push_back(source);
    }
    if (!extra_connect.empty() && parts.front() == "connect-src") {
      std::istringstream extra(extra_connect);
      for (std::string s; extra >> s;) parts.push_back(s);
    }
    if (!out.empty()) out += "; ";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  }
  return out;
}

std::string optional_number(const json& w, const char* key) {
  return w.contains(key) ? "std::optional<double>(" + std::to_string(w[key].get<double>()) + ")"
                         : "std::nullopt";
}

void write_window(std::ostream& out, const json& w) {
  out << "  {\n    shell::WindowConfig w;\n";
  out << "    w.label = " << cpp_string(w.value("label", "main")) << ";\n";
  out << "    w.url = " << cpp_string(w.value("url", "index.html")) << ";\n";
  out << "    w.title = " << cpp_string(w.value("title", "")) << ";\n";
  out << "    w.width = " << w.value("width", 800.0) << ";\n";
  out << "    w.height = " << w.value("height", 600.0) << ";\n";
  for (auto [key, field] : {std::pair{"minWidth", "min_width"}, {"minHeight", "min_height"},
                            {"maxWidth", "max_width"}, {"maxHeight", "max_height"},
                            {"x", "x"}, {"y", "y"}})
    out << "    w." << field << " = " << optional_number(w, key) << ";\n";
  out << "    w.title_bar_style = shell::title_bar_style_from_text("
      << cpp_string(w.value("titleBarStyle", "")) << ");\n";
  static const std::vector<std::pair<const char*, const char*>> flags{
      {"hiddenTitle", "hidden_title"}, {"create", "create"},
      {"dragDropEnabled", "drag_drop_enabled"}, {"resizable", "resizable"},
      {"maximizable", "maximizable"}, {"minimizable", "minimizable"}, {"closable", "closable"},
      {"focus", "focus"}, {"focusable", "focusable"}, {"visible", "visible"},
      {"decorations", "decorations"}, {"shadow", "shadow"},
      {"allowLinkPreview", "allow_link_preview"},
      {"generalAutofillEnabled", "general_autofill_enabled"}, {"center", "center"},
      {"fullscreen", "fullscreen"}, {"transparent", "transparent"}, {"maximized", "maximized"},
      {"alwaysOnBottom", "always_on_bottom"}, {"alwaysOnTop", "always_on_top"},
      {"visibleOnAllWorkspaces", "visible_on_all_workspaces"},
      {"contentProtected", "content_protected"}, {"skipTaskbar", "skip_taskbar"},
      {"acceptFirstMouse", "accept_first_mouse"}, {"incognito", "incognito"},
      {"zoomHotkeysEnabled", "zoom_hotkeys_enabled"},
      {"browserExtensionsEnabled", "browser_extensions_enabled"},
      {"useHttpsScheme", "use_https_scheme"}, {"javascriptDisabled", "javascript_disabled"},
      {"disableInputAccessoryView", "disable_input_accessory_view"}};
  for (auto [key, field] : flags)
    if (w.contains(key)) out << "    w." << field << " = " << (w[key].get<bool>() ? "true" : "false") << ";\n";
  out << "    c.windows.push_back(std::move(w));\n  }\n";
}

void generate(const json& app, const json& capability, const json& profile,
              const std::string& profile_name, const std::string& icon, std::ostream& out) {
  const json resolved = substitute_all(app, profile);
  const json cap = substitute_all(capability, profile);
  const std::string csp = csp_line(resolved["csp"], "");
  const std::string dev_csp = csp + " " + resolved.value("devCspExtra", "");

  out << "// Generated from config/ (profile " << profile_name << "); do not edit.\n"
      << "#include \"config/build_context.h\"\n\n"
      << "namespace trelvik::config {\n\nnamespace {\n"
      << "constexpr std::uint8_t kWindowIcon[] = {\n"
      << cpp_bytes({reinterpret_cast<const std::uint8_t*>(icon.data()), icon.size()}) << "};\n"
      << "constexpr const char* kPluginSettings = " << cpp_string(resolved["plugins"].dump()) << ";\n"
      << "}  // namespace\n\n"
      << "shell::Context build_context(shell::AssetTable assets) {\n  shell::Context c;\n";
  out << "  c.identifier = " << cpp_string(resolved["identifier"].get<std::string>()) << ";\n";
  const json& pkg = resolved["package"];
  out << "  c.package = {" << cpp_string(resolved["productName"].get<std::string>()) << ", "
      << cpp_string(pkg["version"].get<std::string>()) << ", " << cpp_string(pkg["description"].get<std::string>()) << ", "
      << cpp_string(pkg["packageName"].get<std::string>()) << ", " << cpp_string(pkg["authors"].get<std::string>()) << "};\n";
  for (const auto& w : resolved["windows"]) write_window(out, w);
  out << "  c.csp = " << cpp_string(csp) << ";\n";
  out << "  c.dev_csp = " << cpp_string(dev_csp) << ";\n";
  out << "  c.plugins = nlohmann::json::parse(kPluginSettings);\n";
  out << "  c.build.frontend_dist = " << cpp_string(resolved["build"]["frontendDist"].get<std::string>()) << ";\n";
  out << "  c.build.dev_url = " << cpp_string(resolved["build"]["devUrl"].get<std::string>()) << ";\n";
  for (const auto& icon_path : resolved["bundleIcons"])
    out << "  c.build.bundle_icons.push_back(" << cpp_string(icon_path.get<std::string>()) << ");\n";
  out << "  c.profile = {" << cpp_string(profile_name) << ", " << cpp_string(profile["apiBaseUrl"].get<std::string>())
      << ", " << cpp_string(profile["webOrigin"].get<std::string>()) << ", " << cpp_string(profile["supabaseUrl"].get<std::string>())
      << ", " << cpp_string(profile["supabaseAnonKey"].get<std::string>()) << "};\n";
  out << "  c.window_icon_rgba = kWindowIcon;\n  c.window_icon_size = 16;\n";
  out << "  c.assets = std::move(assets);\n";
  out << "  shell::Capability main;\n  main.identifier = " << cpp_string(cap["identifier"].get<std::string>()) << ";\n";
  for (const auto& label : cap["windows"]) out << "  main.windows.push_back(" << cpp_string(label.get<std::string>()) << ");\n";
  for (const auto& [plugin, commands] : cap["permissions"].items())
    for (const auto& command : commands)
      out << "  main.permissions.push_back("
          << cpp_string("plugin:" + plugin + "|" + command.get<std::string>()) << ");\n";
  out << "  c.capabilities.push_back(std::move(main));\n";
  for (const auto& entry : cap["httpScope"])
    out << "  c.http_scope.push_back(" << cpp_string(entry["url"].get<std::string>()) << ");\n";
  out << "  return c;\n}\n\n}  // namespace trelvik::config\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::cerr << "usage: gen_context APP CAPABILITY PROFILE PROFILE_NAME ICON_RGBA OUTPUT [UPDATER_PUBKEY]\n";
    return 2;
  }
  try {
    const std::string icon = read_file(argv[5]);
    if (icon.size() != 16 * 16 * 4) throw std::runtime_error("the window icon must be 16x16 RGBA (1024 bytes)");
    json profile = json::parse(read_file(argv[3]));
    if (argc == 8) profile["updaterPubkey"] = base64(read_file(argv[7]));
    std::ostringstream out;
    generate(json::parse(read_file(argv[1])), json::parse(read_file(argv[2])), profile, argv[4],
             icon, out);
    std::ofstream(argv[6], std::ios::binary) << out.str();
  } catch (const std::exception& e) {
    std::cerr << "gen_context: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
