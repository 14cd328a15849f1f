#pragma once

#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "audio/capture_stream.h"
#include "audio/chunk_channel.h"
#include "audio/recording_events.h"
#include "audio/stop_flag.h"
#include "platform/audio/audio_host.h"

namespace trelvik::audio {

// A running microphone capture: the thread "trelvik-microfono" (join it after raising the stop
// flag) and the display name of the device it opened first.
struct MicrophoneStart {
  std::thread thread;
  std::string device_name;
};

// Opens the wished microphone (a device key or display name), else the default input device,
// on its own watchdog thread, and returns once that thread has reported its first open. The
// thread keeps a microphone recording until the stop flag is raised, reporting losses, switches
// and recoveries through `notices`.
std::expected<MicrophoneStart, std::string> start_microphone_capture(
    ChunkSender sender, StopFlag stop, std::optional<std::string> wanted,
    NoticeEmitterPtr notices);

// The same on a given host with given timing (tests).
std::expected<MicrophoneStart, std::string> start_microphone_capture(
    platform::audio::HostPtr host, ChunkSender sender, StopFlag stop,
    std::optional<std::string> wanted, NoticeEmitterPtr notices, WatchdogTiming timing);

// The wished device when present, else the default one. A present wished device that fails
// to open is not replaced by the default.
std::expected<OpenedInput, std::string> open_microphone(const platform::audio::Host& host,
                                                        const std::optional<std::string>& wanted,
                                                        const ChunkSender& sender);

// Tells the user that the wished microphone was not found when the opened one is another.
void report_microphone_fallback(const NoticeEmitter& notices,
                                const std::optional<std::string>& wanted,
                                const OpenedInput& opened);

}  // namespace trelvik::audio
