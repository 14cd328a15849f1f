#include "app/command_surface.h"

#include "lib/command_context.h"

namespace trelvik::app {

CommandSurface::CommandSurface(shell::AppPtr app, std::shared_ptr<const lib::SaveDialog> save_dialog)
    : app_(std::move(app)),
      save_dialog_(std::move(save_dialog)),
      recorder_(std::make_shared<audio::AudioState>()) {}

lib::CommandRouter& CommandSurface::router() {
  std::lock_guard lock(mutex_);
  if (!router_) {
    lib::CommandContext context = lib::default_command_context(app_, save_dialog_);
    context.recorder = recorder_;
    router_.emplace(std::move(context));
    // A call that arrives after the shutdown is answered by the router's refusal.
    if (closed_) router_->shutdown();
  }
  return *router_;
}

lib::CommandHandler CommandSurface::handler() {
  return [this](lib::CommandCall&& call) {
    if (!lib::is_known_command(call.name)) return false;
    return router().route(std::move(call));
  };
}

bool CommandSurface::shutdown_within(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  return !router_ || router_->shutdown_within(limit);
}

}  // namespace trelvik::app
