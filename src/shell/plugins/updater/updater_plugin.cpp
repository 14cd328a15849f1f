/*
 * Exposes the update engine to the page as commands. init builds one shared engine from the
 * configuration, the package version and the executable path, and handle routes each command to a
 * task on the application's workers. The tasks share a Pending record under its mutex: check
 * stores the announced update, download copies it and stores the verified bytes, and install takes
 * those bytes. So check must precede download, and a plain download must precede install. The
 * quitting flag, raised when the event loop ends, is the engine's cancel signal.
 */
#include "shell/plugins/updater/updater_plugin.h"

#include "shell/app.h"
#include "shell/context.h"
#include "shell/plugins/plugin_call.h"
#include "shell/plugins/updater/executable_replacement.h"
#include "util/json_writer.h"

namespace trelvik::shell::plugins {
namespace {

using Json = nlohmann::json;

// The reply to check: the announced version text next to the running package's version string, as
// written in the package and not parsed.
std::string update_json(const UpdateManifest& update, const std::string& current) {
  json::Writer w;
  w.begin_object();
  w.member("version", update.version_text);
  w.member("currentVersion", current);
  w.member("notes", update.notes);
  w.member("pubDate", update.pub_date);
  w.end_object();
  return std::move(w).take();
}

// One progress event in the shape the page listens for; a Started event with no announced size
// sends contentLength as null.
std::string event_json(const DownloadEvent& event) {
  json::Writer w;
  w.begin_object();
  switch (event.kind) {
    case DownloadEvent::Kind::Started:
      w.member("event", "Started").key("data").begin_object().key("contentLength");
      if (event.content_length) w.number(*event.content_length);
      else w.null();
      w.end_object();
      break;
    case DownloadEvent::Kind::Progress:
      w.member("event", "Progress").key("data").begin_object();
      w.member("chunkLength", event.chunk_length).end_object();
      break;
    case DownloadEvent::Kind::Finished:
      w.member("event", "Finished");
      break;
  }
  w.end_object();
  return std::move(w).take();
}

}  // namespace

// Settings that are not an object leave the endpoints and the key empty; endpoint entries that are
// not strings are skipped.
std::expected<void, std::string> UpdaterPlugin::init(App& app, const nlohmann::json& settings) {
  UpdaterSettings engine_settings;
  if (settings.is_object()) {
    if (auto endpoints = settings.find("endpoints"); endpoints != settings.end() && endpoints->is_array())
      for (const auto& e : *endpoints)
        if (e.is_string()) engine_settings.endpoints.push_back(e.get<std::string>());
    engine_settings.pubkey = settings.value("pubkey", std::string());
  }
  // A package version that is not a semantic version makes init fail, and no engine is built.
  auto version = SemanticVersion::parse(app.context().package.version);
  if (!version) return std::unexpected(version.error());
  engine_settings.current_version = *version;
  // The test constructor supplies the executable, so the launch path is looked up only when none
  // was given.
  if (executable_.empty()) {
    auto exe = launch_executable_path();
    if (!exe) return std::unexpected(exe.error());
    executable_ = *exe;
  }
  engine_settings.executable = executable_;
  engine_settings.transport = transport_;
  // The engine gets the same atomic that loop_ended raises, as a pointer to const.
  engine_settings.cancel = quitting_;
  engine_ = std::make_shared<const UpdaterEngine>(std::move(engine_settings));
  return {};
}

void UpdaterPlugin::loop_ended(App&) { quitting_->store(true); }

// False tells the caller that the command name is not one of this plugin's.
bool UpdaterPlugin::handle(App& app, lib::CommandCall&& call) {
  if (call.name == "check") check(app, std::move(call));
  else if (call.name == "download") download(app, std::move(call), false);
  else if (call.name == "download_and_install") download(app, std::move(call), true);
  else if (call.name == "install") install(app, std::move(call));
  else return false;
  return true;
}

void UpdaterPlugin::check(App& app, lib::CommandCall call) {
  // The task captures its own copies of the engine and pending pointers, so it never reads the
  // plugin's members.
  app.spawn([engine = engine_, pending = pending_, current = app.context().package.version,
             call = std::move(call)]() mutable {
    auto found = engine->check();
    if (!found) return respond_error(call, found.error());
    std::lock_guard lock(pending->mutex);
    if (!*found) {
      respond_null(call);
      return;
    }
    // Stored bytes are dropped only when the newly found version differs from the announced one.
    // For example, if 1.2.0 was announced and downloaded, a new check finding 1.2.0 keeps the
    // bytes, while one finding 1.3.0 drops them.
    if (!pending->announced || pending->announced->version_text != (*found)->version_text)
      pending->downloaded.reset();
    respond_json(call, update_json(**found, current));
    pending->announced = std::move(**found);
  });
}

void UpdaterPlugin::download(App& app, lib::CommandCall call, bool then_install) {
  auto args = call_arguments(call);
  if (!args) return respond_error(call, args.error());
  auto channel = string_argument(*args, "channel", call.name);
  if (!channel) return respond_error(call, channel.error());
  std::optional<UpdateManifest> update;
  {
    std::lock_guard lock(pending_->mutex);
    if (!pending_->announced)
      return respond_error(call, "No hay ninguna actualización pendiente: busca actualizaciones primero.");
    if (pending_->busy) return respond_error(call, "La actualización ya se está descargando.");
    pending_->busy = true;
    update = pending_->announced;
  }
  // The task only borrows the application: it must never be what keeps it alive.
  std::weak_ptr<App> owner = app.weak_from_this();
  app.spawn([owner, engine = engine_, pending = pending_, update = std::move(*update),
             window = call.window_label, channel = std::move(*channel), then_install,
             call = std::move(call)]() mutable {
    // Events reach the window only while the application is alive; a failed emit is ignored and
    // never stops the download.
    auto bytes = engine->download(update, [&](const DownloadEvent& event) {
      if (auto running = owner.lock()) (void)running->emit_to(window, channel, event_json(event));
    });
    // A default-constructed value means success, so a plain download that got its bytes succeeds
    // here.
    std::expected<void, std::string> done;
    if (!bytes) done = std::unexpected(bytes.error());
    else if (then_install) done = engine->install(*bytes);
    {
      // busy is cleared on every outcome. Only a plain download keeps the bytes, and a successful
      // install clears the announcement, so the next download needs a new check.
      std::lock_guard lock(pending->mutex);
      pending->busy = false;
      if (bytes && !then_install) pending->downloaded = std::move(*bytes);
      if (done && then_install) pending->announced.reset();
    }
    if (done) respond_null(call);
    else respond_error(call, done.error());
  });
}

void UpdaterPlugin::install(App& app, lib::CommandCall call) {
  // The bytes and the announcement are taken out before the task starts, so a second install fails
  // at once, and after a failed install the update must be checked for and downloaded again.
  std::optional<Bytes> bytes;
  {
    std::lock_guard lock(pending_->mutex);
    if (!pending_->downloaded)
      return respond_error(call, "No hay ninguna actualización descargada para instalar.");
    bytes = std::move(pending_->downloaded);
    pending_->downloaded.reset();
    pending_->announced.reset();
  }
  app.spawn([engine = engine_, bytes = std::move(*bytes), call = std::move(call)]() mutable {
    auto done = engine->install(bytes);
    if (done) respond_null(call);
    else respond_error(call, done.error());
  });
}

}  // namespace trelvik::shell::plugins
