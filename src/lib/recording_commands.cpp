/*
 * Thin bodies for the recording commands: each reads what it needs from the command context and
 * forwards to the audio layer, passing that layer's error texts through unchanged. Starting builds
 * the recorder's options from the call's arguments, cancelling joins a stop with removal of the
 * files, and the two list commands turn an enumeration into JSON text.
 */
#include "lib/recording_commands.h"

#include "audio/application/window_list.h"
#include "audio/input_devices.h"
#include "audio/recordings_storage.h"

namespace trelvik::lib {

std::expected<audio::StartRecordingReply, std::string> start_recording(
    const CommandContext& context, const StartRecordingArgs& args) {
  const audio::StartOptions options{args.include_system_audio, args.microphone,
                                    args.application_window, args.trim_silence};
  return audio::start_session(context.app, *context.recorder, context.captures, options);
}

std::expected<audio::StopRecordingReply, std::string> stop_recording(
    const CommandContext& context) {
  return audio::stop_session(*context.recorder, context.app);
}

std::expected<void, std::string> cancel_recording(const CommandContext& context) {
  // Read before the stop, so the files can still be found when the stop fails without naming a
  // recording.
  const auto running = audio::current_recording_id(*context.recorder);
  auto stopped = audio::stop_session(*context.recorder, context.app);
  // The stop's own failure (nothing running, poisoned state, empty recording) is not the
  // cancel's concern: what matters is that the files go.
  if (stopped) return audio::discard_files(*context.app, stopped->id);
  // The stop failed, so the id read beforehand names the files; with neither, nothing ran and the
  // cancel succeeds.
  if (running) return audio::discard_files(*context.app, *running);
  return {};
}

bool is_recording(const CommandContext& context) {
  return audio::session_active(*context.recorder);
}

std::string system_audio_backend(const CommandContext& context) {
  return std::string(context.audio_host->name());
}

std::expected<std::string, std::string> input_devices_json(const CommandContext& context) {
  auto devices = audio::enumerate_input_devices(*context.audio_host);
  // A failed enumeration answers with its own text, and no JSON is built.
  if (!devices) return std::unexpected(std::move(devices.error()));
  return audio::to_json(*devices);
}

std::expected<std::string, std::string> audio_windows_json(const CommandContext& context) {
  auto windows = audio::list_windows(*context.windows);
  if (!windows) return std::unexpected(std::move(windows.error()));
  return audio::to_json(*windows);
}

}  // namespace trelvik::lib
