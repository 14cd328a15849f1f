/*
 * Wraps the application behind a weak pointer as an audio AppHandle. Each call locks the pointer,
 * forwards to the application while it is alive, and returns an error once it is gone.
 */
#include "shell/weak_app_handle.h"

#include <string>

namespace trelvik::shell {

namespace {

class WeakAppHandle final : public audio::AppHandle {
 public:
  explicit WeakAppHandle(std::weak_ptr<const App> app) : app_(std::move(app)) {}

  std::expected<void, std::string> emit(std::string_view event,
                                        std::string payload_json) const override {
    auto app = app_.lock();
    // Locking for the length of the call keeps the application alive only while the emit runs.
    if (!app) return std::unexpected(std::string("the application has ended"));
    return app->emit(event, std::move(payload_json));
  }

  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    auto app = app_.lock();
    if (!app) return std::unexpected(std::string("la aplicación ya se cerró"));
    return app->app_data_dir();
  }

 private:
  std::weak_ptr<const App> app_;
};

}  // namespace

audio::AppHandlePtr weak_app_handle(const std::shared_ptr<const App>& app) {
  // The handle stores a weak pointer converted from the caller's shared pointer and does not add
  // to its count.
  return std::make_shared<const WeakAppHandle>(app);
}

}  // namespace trelvik::shell
