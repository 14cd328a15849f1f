/*
 * Dispatches the page's command calls. `system_audio_backend` is answered at once on the calling
 * thread, and each of the eleven other names is looked up in a table and queued as a task on the
 * router's TaskRuntime. A task runs its command body against the shared CommandContext and
 * responds exactly once, whether the body returns, throws, or never runs because the runtime is
 * shutting down. The context and the runtime live together in a heap-held Shared object, which
 * every handler copy also owns.
 */
#include "lib/command_router.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <utility>

#include "audio/application/window_list.h"
#include "lib/command_args.h"
#include "lib/command_reply.h"
#include "lib/recording_commands.h"
#include "lib/stored_recording_commands.h"
#include "platform/audio/host_selection.h"

namespace trelvik::lib {
namespace {

// This name is not in the task table; `route` checks for it first.
constexpr std::string_view kSystemAudioBackend = "system_audio_backend";

// Said when a call arrives after the router shut down (the application is closing).
constexpr std::string_view kRouterClosed = "La aplicación se está cerrando.";

// A failed outcome becomes a rejected reply carrying its error text; otherwise `encode_value`
// turns the value into the reply.
template <typename T, typename Encode>
CommandReply encode(std::expected<T, std::string> outcome, Encode&& encode_value) {
  if (!outcome) return error_reply(outcome.error());
  return encode_value(*outcome);
}

// Commands with no result answer JSON null on success.
CommandReply encode(std::expected<void, std::string> outcome) {
  if (!outcome) return error_reply(outcome.error());
  return null_reply();
}

// The command already produced the JSON text, and it is passed on as the body unchanged.
CommandReply json_value(const std::string& json) { return CommandReply::json(json); }

using CommandBody = CommandReply (*)(const CommandContext&, const CommandCall&);

CommandReply run_is_recording(const CommandContext& context, const CommandCall&) {
  return bool_reply(is_recording(context));
}

CommandReply run_input_devices(const CommandContext& context, const CommandCall&) {
  return encode(input_devices_json(context), json_value);
}

CommandReply run_audio_windows(const CommandContext& context, const CommandCall&) {
  return encode(audio_windows_json(context), json_value);
}

// Bad arguments are rejected here, before start_recording runs at all.
CommandReply run_start_recording(const CommandContext& context, const CommandCall& call) {
  auto args = read_start_recording_args(CommandArgs(call.name, call.payload));
  if (!args) return error_reply(args.error());
  return encode(start_recording(context, *args),
                [](const audio::StartRecordingReply& reply) {
                  return CommandReply::json(audio::to_json(reply));
                });
}

CommandReply run_stop_recording(const CommandContext& context, const CommandCall&) {
  return encode(stop_recording(context), [](const audio::StopRecordingReply& reply) {
    return CommandReply::json(audio::to_json(reply));
  });
}

CommandReply run_cancel_recording(const CommandContext& context, const CommandCall&) {
  return encode(cancel_recording(context));
}

// This command is always rejected with a fixed text.
CommandReply run_open_privacy_settings(const CommandContext&, const CommandCall&) {
  return error_reply(kPrivacySettingsUnsupported);
}

CommandReply run_pending_recordings(const CommandContext& context, const CommandCall&) {
  return encode(pending_recordings(*context.app),
                [](const std::vector<audio::RecordingMeta>& list) {
                  return CommandReply::json(pending_recordings_json(list));
                });
}

CommandReply run_read_recording(const CommandContext& context, const CommandCall& call) {
  auto args = read_recording_id_args(CommandArgs(call.name, call.payload));
  if (!args) return error_reply(args.error());
  auto file = read_recording(*context.app, args->id);
  if (!file) return error_reply(file.error());
  // The reply carries the open file, so the bytes are read as they are sent rather than loaded
  // first.
  return CommandReply::raw_file(std::move(*file));
}

CommandReply run_save_recording(const CommandContext& context, const CommandCall& call) {
  auto args = read_recording_id_args(CommandArgs(call.name, call.payload));
  if (!args) return error_reply(args.error());
  // The dialog pointer may be null, and the calling window's label is passed on with the id.
  return encode(save_recording(*context.app, context.save_dialog.get(), call.window_label, args->id),
                bool_reply);
}

CommandReply run_discard_recording(const CommandContext& context, const CommandCall& call) {
  auto args = read_recording_id_args(CommandArgs(call.name, call.payload));
  if (!args) return error_reply(args.error());
  return encode(discard_recording(*context.app, *context.recorder, args->id));
}

struct CommandEntry {
  std::string_view name;
  CommandBody body;
};

// The eleven commands that run as tasks; `system_audio_backend` is answered on the spot.
constexpr std::array<CommandEntry, 11> kTaskCommands{{
    {"is_recording", run_is_recording},
    {"input_devices", run_input_devices},
    {"audio_windows", run_audio_windows},
    {"start_recording", run_start_recording},
    {"stop_recording", run_stop_recording},
    {"cancel_recording", run_cancel_recording},
    {"open_privacy_settings", run_open_privacy_settings},
    {"pending_recordings", run_pending_recordings},
    {"read_recording", run_read_recording},
    {"save_recording", run_save_recording},
    {"discard_recording", run_discard_recording},
}};

// A linear search of the table; nullptr marks an unknown name, `system_audio_backend` included.
CommandBody find_task_command(std::string_view name) {
  auto it = std::ranges::find(kTaskCommands, name, &CommandEntry::name);
  return it == kTaskCommands.end() ? nullptr : it->body;
}

// Runs one body and answers its call exactly once, whatever happens inside.
void run_task(const CommandContext& context, CommandBody body, CommandCall& call) {
  // Default-constructed here, then overwritten on every path before `respond` is called.
  CommandReply reply;
  try {
    reply = body(context, call);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[commands] %s failed unexpectedly: %s\n", call.name.c_str(), e.what());
    // The exception's own text is what the page receives.
    reply = error_reply(e.what());
  } catch (...) {
    std::fprintf(stderr, "[commands] %s failed unexpectedly\n", call.name.c_str());
    reply = error_reply("Error interno");
  }
  call.respond(std::move(reply));
}

// One queued call. A task that never ran (the runtime was already shutting down) still answers
// its call when it is destroyed, so no promise on the page is left pending.
class CallTask {
 public:
  CallTask(const CommandContext& context, CommandBody body, CommandCall call)
      : context_(&context), body_(body), call_(std::move(call)) {}
  // Exchanging in nullopt leaves the moved-from task empty, so its destructor does not answer the
  // call a second time.
  CallTask(CallTask&& other) noexcept
      : context_(other.context_), body_(other.body_), call_(std::exchange(other.call_, std::nullopt)) {}
  CallTask& operator=(CallTask&&) = delete;
  CallTask(const CallTask&) = delete;
  ~CallTask() {
    // The call is answered only while it is still held and has a callable `respond`.
    if (call_ && call_->respond) call_->respond(error_reply(kRouterClosed));
  }

  void operator()() {
    // The call is moved out and `call_` is cleared before running, so the destructor cannot answer
    // again after run_task has responded.
    CommandCall call = std::move(*call_);
    call_.reset();
    run_task(*context_, body_, call);
  }

 private:
  const CommandContext* context_;
  CommandBody body_;
  std::optional<CommandCall> call_;
};

}  // namespace

bool is_known_command(std::string_view name) {
  return name == kSystemAudioBackend || find_task_command(name) != nullptr;
}

// This is held through shared_ptr, so handlers returned by `handler()` keep the context and
// runtime alive after the router is gone.
struct CommandRouter::Shared {
  Shared(CommandContext context, std::size_t workers)
      : context(std::move(context)), runtime(workers) {}

  bool route(CommandCall&& call) {
    if (call.name == kSystemAudioBackend) {
      // The only command answered on the calling (main) thread: a constant of the capture layer.
      call.respond(string_reply(system_audio_backend(context)));
      return true;
    }
    CommandBody body = find_task_command(call.name);
    // A false answer hands the unchanged call back to the shell.
    if (body == nullptr) return false;  // the call stays with the shell, untouched
    // Refused after shutdown: the task is dropped and answers its call as it goes.
    runtime.spawn(CallTask(context, body, std::move(call)));
    return true;
  }

  // Tasks keep a raw pointer to this member. It stays valid because Shared lives on the heap and
  // the runtime is joined before the context is destroyed.
  const CommandContext context;
  TaskRuntime runtime;  // declared last: joined before the context goes
};

CommandRouter::CommandRouter(CommandContext context, std::size_t workers)
    : shared_(std::make_shared<Shared>(std::move(context), workers)) {}

// Destroying the router stops the runtime even while handler copies still hold Shared, and later
// calls then get the closing answer.
CommandRouter::~CommandRouter() { shutdown(); }

void CommandRouter::shutdown() { shared_->runtime.shutdown(); }

bool CommandRouter::shutdown_within(std::chrono::milliseconds limit) {
  return shared_->runtime.shutdown_within(limit);
}

bool CommandRouter::route(CommandCall&& call) { return shared_->route(std::move(call)); }

// The closure shares ownership of Shared, so it stays usable after the router itself is destroyed.
CommandHandler CommandRouter::handler() {
  return [shared = shared_](CommandCall&& call) { return shared->route(std::move(call)); };
}

CommandContext default_command_context(audio::AppHandlePtr app,
                                       std::shared_ptr<const SaveDialog> save_dialog) {
  CommandContext context;
  context.app = std::move(app);
  // Each call creates a fresh, empty recorder state.
  context.recorder = std::make_shared<audio::AudioState>();
  context.audio_host = platform::audio::audio_host();
  context.windows = platform::windows::desktop_window_system();
  context.captures = audio::default_capture_starters();
  context.save_dialog = std::move(save_dialog);
  return context;
}

}  // namespace trelvik::lib
