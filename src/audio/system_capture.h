#pragma once

#include <expected>
#include <string>
#include <thread>

#include "audio/capture_stream.h"
#include "audio/chunk_channel.h"
#include "audio/recording_events.h"
#include "audio/stop_flag.h"
#include "platform/audio/audio_host.h"

namespace trelvik::audio {

// Records what the default output device plays, on the watchdog thread "trelvik-audio-sistema"
// that rebuilds the loopback stream after an error and moves it to a new default output. The
// stream runs before this returns; join the thread after raising the stop flag.
std::expected<std::thread, std::string> start_system_capture(ChunkSender sender, StopFlag stop,
                                                             NoticeEmitterPtr notices);

// The same on a given host with given timing (tests).
std::expected<std::thread, std::string> start_system_capture(platform::audio::HostPtr host,
                                                             ChunkSender sender, StopFlag stop,
                                                             NoticeEmitterPtr notices,
                                                             WatchdogTiming timing);

// A loopback stream on the host's default output device.
std::expected<OpenedInput, std::string> open_system_loopback(const platform::audio::Host& host,
                                                             const ChunkSender& sender);

}  // namespace trelvik::audio
