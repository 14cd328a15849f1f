#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/plugin.h"
#include "shell/plugins/updater/updater_engine.h"

namespace trelvik::shell::plugins {

// plugin:updater|check, download, install, download_and_install. Settings: `endpoints` and
// `pubkey` from the configuration; the running version is the package's.
//   check {}                       -> null, or {version, currentVersion, notes, pubDate}
//   download {channel}             -> null once the announced update is downloaded and verified
//   install {}                     -> null once the downloaded update replaced the program
//   download_and_install {channel} -> both
// `channel` is an event name the page listens to; it receives {"event": "Started", "data":
// {"contentLength": n|null}}, {"event": "Progress", "data": {"chunkLength": n}} and
// {"event": "Finished"}.
class UpdaterPlugin final : public Plugin {
 public:
  UpdaterPlugin() = default;
  // For tests: a replaced program file and a loopback transport.
  UpdaterPlugin(std::filesystem::path executable, TransportSettings transport)
      : executable_(std::move(executable)), transport_(std::move(transport)) {}

  std::string_view name() const override { return "updater"; }
  std::expected<void, std::string> init(App& app, const nlohmann::json& settings) override;
  bool handle(App& app, lib::CommandCall&& call) override;
  // Ends the check or download in flight, so that quitting never waits for the network.
  void loop_ended(App& app) override;

 private:
  void check(App& app, lib::CommandCall call);
  void download(App& app, lib::CommandCall call, bool install);
  void install(App& app, lib::CommandCall call);

  std::filesystem::path executable_;
  TransportSettings transport_;
  std::shared_ptr<const UpdaterEngine> engine_;
  struct Pending {
    std::mutex mutex;
    std::optional<UpdateManifest> announced;
    std::optional<Bytes> downloaded;
    bool busy = false;
  };
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace trelvik::shell::plugins
