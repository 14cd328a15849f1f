/*
 * Builds the command router lazily, on the first call that names a known command, and routes every
 * later call through it. One mutex serializes building the router and shutting down. If shutdown
 * comes before any call, there is nothing to join. If the router is built after shutdown, it is
 * shut down at once.
 */
#include "app/command_surface.h"

#include <cstdio>
#include <exception>
#include <string>

#include "lib/command_context.h"
#include "lib/command_reply.h"
#include "shell/weak_app_handle.h"

namespace trelvik::app {

namespace {

// Used when the constructor receives an empty RouterFactory.
std::unique_ptr<lib::CommandRouter> default_router(lib::CommandContext context) {
  return std::make_unique<lib::CommandRouter>(std::move(context));
}

}  // namespace

CommandSurface::CommandSurface(const shell::AppPtr& app,
                               std::shared_ptr<const lib::SaveDialog> save_dialog,
                               RouterFactory make_router)
    : app_(app),
      save_dialog_(std::move(save_dialog)),
      recorder_(std::make_shared<audio::AudioState>()),
      make_router_(make_router ? std::move(make_router) : RouterFactory(default_router)) {}

lib::CommandRouter& CommandSurface::router() {
  std::lock_guard lock(mutex_);
  // If make_router_ throws, router_ stays empty, so the next call tries to build it again.
  if (!router_) {
    lib::CommandContext context =
        lib::default_command_context(shell::weak_app_handle(app_.lock()), save_dialog_);
    // Every router shares the surface's one recorder state, the same object the shell manages.
    context.recorder = recorder_;
    router_ = make_router_(std::move(context));
    // A call that arrives after the shutdown is answered by the router's refusal.
    if (closed_) router_->shutdown();
  }
  return *router_;
}

lib::CommandHandler CommandSurface::handler() {
  return [this](lib::CommandCall&& call) {
    // An unknown name is not claimed: false is returned and no router is built for it.
    if (!lib::is_known_command(call.name)) return false;
    lib::CommandRouter* ready = nullptr;
    try {
      ready = &router();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[commands] the command workers could not start: %s\n", e.what());
      call.respond(lib::error_reply(std::string(kCommandsUnavailable) + e.what()));
      return true;
    }
    return ready->route(std::move(call));
  };
}

bool CommandSurface::shutdown_within(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // With no router built yet there is nothing to join, so the shutdown counts as finished.
  return !router_ || router_->shutdown_within(limit);
}

}  // namespace trelvik::app
