#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.h"
#include "shell/plugins/single_instance/instance_socket.h"

namespace trelvik::shell::plugins {

// Called on the main thread of the running instance for every later start: its arguments
// (program path first) and working directory.
using SecondInstanceCallback =
    std::function<void(App& app, std::vector<std::string> argv, std::string cwd)>;

// One running instance per user. Added first, so its init runs before every other plug-in and
// before any window: a later start hands its command line over and ends with exit code 0.
class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return "single-instance"; }
  std::expected<void, std::string> init(App& app, const nlohmann::json& settings) override;
  // From here on later starts are told to wait; the lock is held until the process ends.
  void loop_ended(App& app) override;

  // Frees the lock and the socket, so that a program started next becomes the running
  // instance (a restart).
  void release();

  // While refused, later starts get no answer and keep trying to become the running instance:
  // a restart refuses hand-overs, starts the next process and only then releases.
  void refuse_hand_overs(bool refused);

 private:
  SecondInstanceCallback callback_;
  std::unique_ptr<InstanceServer> server_;
};

}  // namespace trelvik::shell::plugins
