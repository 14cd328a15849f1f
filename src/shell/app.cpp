/*
 * Carries out the App's public operations over its shared AppState. An event is checked on the
 * calling thread, then posted to the main thread, where deliver hands it to the listening pages
 * and the native listeners. Folder lookups join an XDG base folder with the context's identifier,
 * and plug-in, managed-value and window lookups search AppState's containers. exit records the
 * code under a mutex and quits the main loop from the main thread. Posted tasks keep only a weak
 * pointer to the App, so a task that runs after the App is gone does nothing.
 */
#include "shell/app.h"

#include <nlohmann/json.hpp>

#include "shell/app_state.h"
#include "shell/main_thread.h"
#include "shell/page_events.h"
#include "util/user_folders.h"

namespace trelvik::shell {

App::App(std::unique_ptr<AppState> state) : state_(std::move(state)) {}
App::~App() = default;

namespace {

// Runs on the main thread: hands one event to the listening pages and the native listeners.
void deliver(AppState& state, const std::string& event, const std::string& payload,
             const std::optional<std::string>& only_window) {
  for (const auto& [label, window] : state.windows) {
    // With only_window set, pages of other windows are skipped, but the native listeners below
    // still hear the event; a label with no window reaches no page at all.
    if (only_window && *only_window != label) continue;
    if (state.events.page_listens(label, event)) dispatch_to_page(window->web_view(), event, payload);
  }
  for (const auto& listener : state.events.natives_for(event)) listener(payload);
}

std::expected<void, std::string> post_event(const App& app, std::string_view event,
                                            std::string payload,
                                            std::optional<std::string> only_window) {
  // The checks run before posting, so the caller gets the error at once rather than on the main
  // thread.
  if (!valid_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
  // Pages receive the payload as a script literal: only well-formed JSON may go out.
  if (!nlohmann::json::accept(payload)) return std::unexpected(std::string("event payload is not JSON"));
  // Checked on the calling thread; once ended is set, no further task is posted.
  if (app.internals().ended) return std::unexpected(std::string("the application has ended"));
  // A task still queued when the App is destroyed finds lock() empty and drops the event instead
  // of touching freed state.
  std::weak_ptr<const App> weak = app.weak_from_this();
  post_to_main([weak, event = std::string(event), payload = std::move(payload),
                only_window = std::move(only_window)] {
    if (auto self = weak.lock()) deliver(self->internals(), event, payload, only_window);
  });
  return {};
}

}  // namespace

std::expected<void, std::string> App::emit(std::string_view event,
                                           std::string payload_json) const {
  return post_event(*this, event, std::move(payload_json), std::nullopt);
}

std::expected<void, std::string> App::emit_to(std::string_view window_label,
                                              std::string_view event,
                                              std::string payload_json) const {
  return post_event(*this, event, std::move(payload_json), std::string(window_label));
}

std::expected<std::filesystem::path, std::string> App::app_data_dir() const {
  if (!state_->context) return std::unexpected(std::string("la configuración de la app no está cargada"));
  auto base = util::data_home();
  if (!base) return std::unexpected(std::string("no encontramos la carpeta personal del usuario"));
  // For example, a data home of ~/.local/share and the identifier "demo" give ~/.local/share/demo.
  return *base / state_->context->identifier;
}

std::optional<std::filesystem::path> App::app_cache_dir() const {
  // Unlike app_data_dir, this gives no reason: a missing context and a missing base folder both
  // give nullopt.
  if (!state_->context) return std::nullopt;
  auto base = util::cache_home();
  if (!base) return std::nullopt;
  return *base / state_->context->identifier;
}

App::ListenerId App::listen(std::string event, NativeListener handler) const {
  return state_->events.add_native(std::move(event), std::move(handler));
}

void App::unlisten(ListenerId id) const { state_->events.remove_native(id); }

// Requires a loaded context; the optional is dereferenced without a check.
const Context& App::context() const { return *state_->context; }

const std::vector<std::string>& App::args() const { return state_->args; }

Plugin* App::plugin(std::string_view name) const {
  // The first plug-in with the name wins; core_plugins are not searched.
  for (const auto& p : state_->plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

std::vector<Plugin*> App::plugins() const {
  std::vector<Plugin*> out;
  for (const auto& p : state_->plugins) out.push_back(p.get());
  return out;
}

std::shared_ptr<void> App::managed(std::type_index type) const {
  auto it = state_->managed.find(type);
  // state<T> casts this result statically, so the value stored under a type must really be of that
  // type.
  return it == state_->managed.end() ? nullptr : it->second;
}

Window* App::window(std::string_view label) const {
  auto it = state_->windows.find(label);
  return it == state_->windows.end() ? nullptr : it->second.get();
}

void App::run_on_main(std::move_only_function<void()> task) const { post_to_main(std::move(task)); }

void App::spawn(std::move_only_function<void()> task) const {
  // Without a task pool, the task is discarded and never runs.
  if (state_->tasks) state_->tasks->post(std::move(task));
}

void App::exit(int code) const {
  {
    // Any thread may call exit, so the code is written under exit_mutex.
    std::lock_guard lock(state_->exit_mutex);
    state_->exit_code = code;
  }
  std::weak_ptr<const App> weak = weak_from_this();
  post_to_main([weak] {
    // When no loop is running yet, the quit is skipped and only the recorded code remains.
    if (auto self = weak.lock(); self && self->internals().loop)
      g_main_loop_quit(self->internals().loop);
  });
}

}  // namespace trelvik::shell
