#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/plugin.h"
#include "shell/plugins/deep_link/scheme_registration.h"

namespace trelvik::shell::plugins {

inline constexpr char kDeepLinkEvent[] = "deep-link://new-url";

// How this build registers with the desktop: the package's name, or a name and manners of its
// own for the development build.
DesktopRegistration desktop_registration_for(const Context& context);

// The application's own URL scheme: the schemes come from the setting "desktop"."schemes";
// the latest accepted link is kept for plugin:deep-link|get_current (null before any), and
// every accepted link is sent to the pages as "deep-link://new-url" with a JSON array of URLs.
class DeepLinkPlugin final : public Plugin {
 public:
  DeepLinkPlugin() = default;
  // For tests: the folders to register in instead of the environment's.
  explicit DeepLinkPlugin(XdgFolders folders) : folders_(std::move(folders)) {}

  std::string_view name() const override { return "deep-link"; }
  std::expected<void, std::string> init(App& app, const nlohmann::json& settings) override;
  bool handle(App& app, lib::CommandCall&& call) override;

  // Registers every configured scheme for the running executable; answers what failed.
  std::vector<std::string> register_all(App& app) const;
  // Applies the command-line rule to `argv`; an accepted link becomes current and is emitted.
  void handle_command_line(App& app, const std::vector<std::string>& argv);
  std::optional<std::vector<std::string>> current() const;
  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::vector<std::string> schemes_;
  std::optional<XdgFolders> folders_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace trelvik::shell::plugins
