#include "shell/plugins/single_instance/single_instance_plugin.h"

#include <chrono>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/quit_bound.h"

namespace trelvik::shell::plugins {

namespace {
constexpr std::chrono::seconds kQuitMargin{2};
}  // namespace

SingleInstancePlugin::~SingleInstancePlugin() { release(); }

std::expected<void, std::string> SingleInstancePlugin::init(App& app, const nlohmann::json&) {
  auto folder = instance_folder(app.context().identifier);
  if (!folder) return std::unexpected(folder.error());
  // An instance that is quitting keeps its lock for at most the quit bound: waiting a little
  // longer means a start made during someone's quit becomes the running instance after it.
  auto claim = claim_single_instance(*folder, HandOver{working_directory_text(), app.args()},
                                     kQuitBound + kQuitMargin);
  if (!claim) return std::unexpected(claim.error());
  if (claim->handed_over) {
    app.exit(0);
    return {};
  }
  server_ = std::move(claim->server);
  std::weak_ptr<App> weak = app.shared_from_this();
  server_->serve([weak, callback = callback_](HandOver hand_over,
                                               std::move_only_function<void()> handled) {
    auto owner = weak.lock();
    if (!owner) return;  // the sender sees the connection close and tries again
    owner->run_on_main([weak, callback, hand_over = std::move(hand_over),
                        handled = std::move(handled)]() mutable {
      if (auto app = weak.lock(); app && callback)
        callback(*app, std::move(hand_over.argv), std::move(hand_over.cwd));
      handled();
    });
  });
  return {};
}

void SingleInstancePlugin::loop_ended(App&) {
  if (server_) server_->quitting();
}

void SingleInstancePlugin::release() {
  if (server_) server_->release();
}

void SingleInstancePlugin::refuse_hand_overs(bool refused) {
  if (server_) server_->refuse_hand_overs(refused);
}

}  // namespace trelvik::shell::plugins
