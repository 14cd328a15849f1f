#include "shell/builder.h"

#include <cstdio>
#include <thread>

#include "shell/app_state.h"
#include "shell/call_dispatch.h"
#include "shell/core_plugins.h"
#include "shell/gtk_window.h"
#include "shell/main_thread.h"
#include "shell/page_theme.h"
#include "shell/web_context.h"
#include "util/json_writer.h"
#include "util/private_folder.h"

namespace trelvik::shell {

Builder::Builder() : app_(std::make_shared<App>(std::make_unique<AppState>())) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(PluginPtr plugin) {
  app_->internals().plugins.push_back(std::move(plugin));
  return *this;
}

bool Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  return app_->internals().managed.emplace(type, std::move(value)).second;
}

Builder& Builder::invoke_handler(lib::CommandHandler handler) {
  app_->internals().command_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  app_->internals().setup = std::move(step);
  return *this;
}

namespace {

std::optional<int> requested_exit(AppState& state) {
  std::lock_guard lock(state.exit_mutex);
  return state.exit_code;
}

// The recordings and the page's storage (the signed-in session among it) are the user's alone:
// the data and cache folders are made private before the web context writes into them, and what
// an earlier version left readable by others is tightened. A folder that cannot be made private
// is reported and start-up goes on; whoever uses it then meets its own failure.
void make_storage_private(const App& app) {
  std::vector<std::filesystem::path> roots;
  if (auto data = app.app_data_dir()) roots.push_back(*data);
  if (auto cache = app.app_cache_dir()) roots.push_back(*cache);
  for (const auto& root : roots) {
    if (auto made = util::make_private_folder(root); !made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      continue;
    }
    util::make_private_below(root);
  }
}

// A web link the page opens in a new window goes where plugin:shell|open would take it, under
// the same checks: the page's grant and the opener's URL rules. The outcome goes nowhere.
void open_link_as_page_would(App& app, const std::string& label, const std::string& uri,
                             bool from_app_page) {
  lib::CommandCall call;
  call.name = "plugin:shell|open";
  std::string args = R"({"path":)";
  json::append_escaped(args, uri);
  args += '}';
  call.payload = std::move(args);
  call.window_label = label;
  call.respond = [](lib::CommandReply) {};
  dispatch_call(app, std::move(call), from_app_page);
}

struct LoopGuard {
  App& app;
  AppState& state;
  ~LoopGuard() {
    state.ended = true;
    for (const auto& plugin : state.plugins) plugin->loop_ended(app);
    state.windows.clear();
    // Work posted for the main thread will never run now: dropping it answers whoever waits on
    // it (a save dialog asked for but never shown answers cancelled).
    close_main_queue();
    if (state.web_context) g_object_unref(state.web_context);
    state.web_context = nullptr;
    if (state.loop) g_main_loop_unref(state.loop);
    state.loop = nullptr;
  }
};

// A page's subscriptions and what the plug-ins keep for it end when another page replaces it
// (not when a load starts: one that fails or turns into a download leaves the page in place).
void page_gone(App& app, const std::string& label) {
  AppState& state = app.internals();
  state.events.page_reset(label);
  for (const auto& plugin : state.plugins) plugin->page_gone(app, label);
}

std::expected<void, std::string> open_windows(App& app, WebKitUserContentManager* content) {
  AppState& state = app.internals();
  const Context& context = *state.context;
  std::weak_ptr<App> weak = app.weak_from_this();
  WindowHooks hooks;
  hooks.destroyed = [weak](const std::string& label) {
    // The widget is gone; drop our record of it after this signal, and end with the last one.
    post_to_main([weak, label] {
      auto self = weak.lock();
      if (!self) return;
      AppState& s = self->internals();
      page_gone(*self, label);
      s.windows.erase(label);
      if (s.windows.empty() && s.loop) g_main_loop_quit(s.loop);
    });
  };
  hooks.page_committed = [weak](const std::string& label) {
    if (auto self = weak.lock()) page_gone(*self, label);
  };
  hooks.open_with_system = [weak](const std::string& label, const std::string& uri,
                                  bool from_app_page) {
    if (auto self = weak.lock()) open_link_as_page_would(*self, label, uri, from_app_page);
  };
  for (const WindowConfig& config : context.windows) {
    if (!config.create) continue;
    auto window = GtkShellWindow::open(config, state.web_context, content, state.automation,
                                       context.window_icon_rgba, context.window_icon_size, hooks);
    if (!window) return std::unexpected(window.error());
    state.windows.emplace(config.label, std::move(*window));
  }
  return {};
}

}  // namespace

std::expected<int, ShellError> Builder::run(Context context, RunOptions options) {
  AppState& state = app_->internals();
  state.context = std::move(context);
  state.args = std::move(options.args);
  state.automation = options.automation;
  state.core_plugins.push_back(make_event_plugin());
  state.core_plugins.push_back(make_app_plugin());
  state.core_plugins.push_back(make_window_plugin());

  open_main_queue();
  state.loop = g_main_loop_new(nullptr, FALSE);
  LoopGuard guard{*app_, state};
  state.running = true;

  for (const auto& plugin : state.plugins) {
    auto done = plugin->init(*app_, state.context->plugin_settings(plugin->name()));
    if (!done) return std::unexpected(ShellError{ShellError::Kind::Run, done.error()});
    if (auto code = requested_exit(state)) return *code;
  }
  // Only a process that goes on (not one that handed over to the running instance) starts its
  // workers.
  state.tasks = std::make_unique<TaskPool>(std::max(4u, std::thread::hardware_concurrency()));

  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(ShellError{ShellError::Kind::Run, "cannot open the display: GTK could not be initialised"});

  make_storage_private(*app_);
  WebContextOptions web;
  if (!options.ephemeral_storage) {
    if (auto dir = app_->app_data_dir()) web.data_dir = *dir;
    web.cache_dir = app_->app_cache_dir();
  }
  web.automation = options.automation;
  state.web_context = make_web_context(*app_, web);
  WebKitUserContentManager* content = make_content_manager(options.report_first_paint);
  auto opened = open_windows(*app_, content);
  g_object_unref(content);
  if (!opened)
    return std::unexpected(ShellError{ShellError::Kind::Setup, "Failed to setup app: " + opened.error()});
  follow_page_theme(*app_);

  if (options.report_first_paint) {
    app_->listen("trelvik://first-paint", [](std::string_view payload) {
      std::fprintf(stderr, "first-paint: %.*s\n", static_cast<int>(payload.size()), payload.data());
    });
  }

  std::optional<std::string> setup_error;
  post_to_main([this, &setup_error] {
    AppState& s = app_->internals();
    if (!s.setup) return;
    auto done = s.setup(*app_);
    if (!done) {
      setup_error = "Failed to setup app: error encountered during setup hook: " + done.error();
      g_main_loop_quit(s.loop);
    }
  });
  g_main_loop_run(state.loop);

  if (setup_error) return std::unexpected(ShellError{ShellError::Kind::Setup, *setup_error});
  return requested_exit(state).value_or(0);
}

bool Builder::finish_tasks_within(std::chrono::milliseconds limit) {
  AppState& state = app_->internals();
  return !state.tasks || state.tasks->shutdown_within(limit);
}

}  // namespace trelvik::shell
