#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "audio/recorder.h"
#include "lib/command_args.h"
#include "lib/command_context.h"

namespace trelvik::lib {

inline constexpr std::string_view kPrivacySettingsUnsupported =
    "Solo sabemos abrir los ajustes de privacidad en macOS.";

// The bodies behind the recording commands; each answers with the recorder's own texts.
std::expected<audio::StartRecordingReply, std::string> start_recording(
    const CommandContext& context, const StartRecordingArgs& args);
std::expected<audio::StopRecordingReply, std::string> stop_recording(const CommandContext& context);
// Stops the running recording and removes its files; succeeds doing nothing when none runs.
// Only the recordings folder's failure is reported, never the stop's.
std::expected<void, std::string> cancel_recording(const CommandContext& context);
bool is_recording(const CommandContext& context);
// The capture layer's own name: "pulse" on PulseAudio, "wasapi" on the simulated host.
std::string system_audio_backend(const CommandContext& context);
// JSON arrays of the microphone list and of the capturable windows.
std::expected<std::string, std::string> input_devices_json(const CommandContext& context);
std::expected<std::string, std::string> audio_windows_json(const CommandContext& context);

}  // namespace trelvik::lib
