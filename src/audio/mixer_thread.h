#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "audio/app_handle.h"
#include "audio/chunk_channel.h"
#include "audio/mixer/mixer.h"
#include "audio/mp3_writer.h"
#include "audio/recordings_storage.h"
#include "audio/stop_flag.h"

namespace trelvik::audio {

inline constexpr std::string_view kMixerThreadName = "trelvik-mezcla";

// What the mixer thread hands to the stop once the MP3 is finished.
struct MixerResult {
  double seconds = 0.0;          // audio written to the MP3
  double trimmed_seconds = 0.0;  // silence left out by the trimmer
};

// The thread's sense of time. Production uses the monotonic clock and waits up to 250 ms for a
// chunk; tests give a scripted clock and a short wait so cadence can be checked without sleeping.
struct MixerTiming {
  std::function<MonotonicInstant()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds receive_timeout{250};
};

// The whole body of the mixer/writer thread of one recording (it names its thread
// "trelvik-mezcla"). Resamples, mixes, trims and encodes until every sender of `receiver` is
// gone, emitting "recording-tick" and rewriting the metadata every 5 s. On a write or flush
// error it raises `stop_flag`, emits "recording-failed" and returns the error text; an error
// while finishing the MP3 is only returned. Throws nothing but std::bad_alloc.
std::expected<MixerResult, std::string> run_mixer_thread(AppHandlePtr app, ChunkReceiver receiver,
                                                         Mp3Writer writer,
                                                         std::filesystem::path folder,
                                                         RecordingMeta meta, StopFlag stop_flag,
                                                         bool trim_silence,
                                                         MixerTiming timing = {});

}  // namespace trelvik::audio
