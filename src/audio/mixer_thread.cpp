#include "audio/mixer_thread.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "audio/mixer/resampler.h"
#include "audio/recording_events.h"
#include "audio/silence_trimmer.h"
#include "util/thread_name.h"

namespace trelvik::audio {
namespace {

using namespace std::chrono_literals;

constexpr auto kTickInterval = 250ms;
constexpr auto kFlushInterval = 5s;
constexpr double kRate = static_cast<double>(kMixRate);
constexpr float kLevelGain = 6.0f;  // speech rarely goes past an RMS of 1/6: that shows as full

// The larger of two loudness values, where a NaN loses to the other.
float louder(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

double seconds_between(MonotonicInstant from, MonotonicInstant to) {
  const auto elapsed = to - from;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

struct ResamplerSlot {
  std::uint32_t rate;
  Resampler resampler;
};

// Everything the thread uses while it records. It is destroyed before the writer is finished or
// released, so the capture threads' sends fail as soon as the thread stops consuming.
class Pipeline {
 public:
  Pipeline(const AppHandle& app, ChunkReceiver receiver, Mp3Writer& writer,
           const std::filesystem::path& folder, RecordingMeta& meta, bool trim_silence,
           const MixerTiming& timing, MonotonicInstant start)
      : app_(app),
        receiver_(std::move(receiver)),
        writer_(writer),
        folder_(folder),
        meta_(meta),
        timing_(timing),
        start_(start),
        trimmer_(trim_silence),
        last_tick_(timing.now()),
        last_flush_(last_tick_) {}

  // Records until every sender is gone and drains; returns the trimmed sample count, or the
  // error text of a failed write or flush.
  std::expected<std::uint64_t, std::string> run() {
    bool senders_gone = false;
    while (!senders_gone) {
      senders_gone = receive();
      const MonotonicInstant now = timing_.now();
      while (auto block = mixer_.pull(now)) {
        note_levels(*block);
        if (auto r = trim_and_write(std::move(*block)); !r) return std::unexpected(r.error());
      }
      maybe_tick(now);
      if (auto r = maybe_flush(now); !r) return std::unexpected(r.error());
    }
    if (auto r = drain(); !r) return std::unexpected(r.error());
    return trimmer_.trimmed();
  }

 private:
  // One receive; true when every sender is gone.
  bool receive() {
    RecvResult got = receiver_.recv_for(timing_.receive_timeout);
    if (got.status == RecvStatus::Disconnected) return true;
    if (got.status == RecvStatus::Chunk) take_chunk(std::move(got.chunk));
    return false;
  }

  void take_chunk(AudioChunk chunk) {
    if (chunk.sample_rate == 0) return;  // no capture delivers one; nothing to convert it to
    auto& slot = resamplers_[static_cast<std::size_t>(chunk.source)];
    // A source that reopens at another rate gets a fresh resampler; its queue stays as it is.
    if (!slot || slot->rate != chunk.sample_rate)
      slot.emplace(ResamplerSlot{chunk.sample_rate, Resampler(chunk.sample_rate)});
    slot->resampler.process(chunk.samples, scratch_);
    mixer_.push(chunk.source, scratch_, timing_.now());
  }

  void note_levels(const MixedBlock& block) {
    microphone_max_ = louder(microphone_max_, block.microphone_rms);
    system_max_ = louder(system_max_, block.system_rms);
  }

  std::expected<void, std::string> trim_and_write(MixedBlock block) {
    const float level = louder(block.microphone_rms, block.system_rms);
    trimmer_.push(std::move(block.samples), level, released_);
    return write_released();
  }

  std::expected<void, std::string> write_released() {
    for (const auto& samples : released_)
      if (auto r = writer_.write_samples(samples); !r) return r;
    return {};
  }

  void maybe_tick(MonotonicInstant now) {
    if (now - last_tick_ < kTickInterval) return;
    last_tick_ = now;
    RecordingTick tick;
    tick.seconds = static_cast<double>(writer_.samples_written()) / kRate;
    tick.elapsed_seconds = seconds_between(start_, timing_.now());
    tick.microphone_level = std::clamp(kLevelGain * microphone_max_, 0.0f, 1.0f);
    tick.system_level = std::clamp(kLevelGain * system_max_, 0.0f, 1.0f);
    emit_tick(app_, tick);
    microphone_max_ = 0.0f;
    system_max_ = 0.0f;
  }

  std::expected<void, std::string> maybe_flush(MonotonicInstant now) {
    if (now - last_flush_ < kFlushInterval) return {};
    last_flush_ = now;
    if (auto r = writer_.flush(); !r)
      return std::unexpected("No se pudo guardar la grabación: " + r.error());
    meta_.seconds = static_cast<double>(writer_.samples_written()) / kRate;
    (void)write_meta(folder_, meta_);  // the next flush tries again
    return {};
  }

  // Mixes what is left without waiting for either source, then lets the trimmer go.
  std::expected<void, std::string> drain() {
    while (mixer_.queue_len(AudioSource::Microphone) > 0 ||
           mixer_.queue_len(AudioSource::System) > 0) {
      if (auto r = trim_and_write(mixer_.mix()); !r) return r;
    }
    trimmer_.flush(released_);
    if (auto r = write_released(); !r) return r;
    if (mixer_.dropped() > 0)
      std::fprintf(stderr, "[audio] se descartaron %llu muestras por desfase entre las fuentes\n",
                   static_cast<unsigned long long>(mixer_.dropped()));
    return {};
  }

  const AppHandle& app_;
  ChunkReceiver receiver_;
  Mp3Writer& writer_;
  const std::filesystem::path& folder_;
  RecordingMeta& meta_;
  const MixerTiming& timing_;
  MonotonicInstant start_;

  Mixer mixer_;
  std::array<std::optional<ResamplerSlot>, 2> resamplers_;
  std::vector<float> scratch_;
  SilenceTrimmer trimmer_;
  std::vector<SampleBlock> released_;
  float microphone_max_ = 0.0f;
  float system_max_ = 0.0f;
  MonotonicInstant last_tick_;
  MonotonicInstant last_flush_;
};

}  // namespace

std::expected<MixerResult, std::string> run_mixer_thread(AppHandlePtr app, ChunkReceiver receiver,
                                                         Mp3Writer writer,
                                                         std::filesystem::path folder,
                                                         RecordingMeta meta, StopFlag stop_flag,
                                                         bool trim_silence, MixerTiming timing) {
  set_current_thread_name(kMixerThreadName);
  const MonotonicInstant start = timing.now();
  std::expected<std::uint64_t, std::string> outcome;
  {
    Pipeline pipeline(*app, std::move(receiver), writer, folder, meta, trim_silence, timing, start);
    outcome = pipeline.run();
  }
  if (!outcome) {
    stop_flag->store(true);
    emit_failure(*app, RecordingFailure{outcome.error()});
    { Mp3Writer released = std::move(writer); }  // closes without the final frames
    return std::unexpected(outcome.error());
  }
  auto seconds = std::move(writer).finish();
  if (!seconds) return std::unexpected(seconds.error());
  return MixerResult{*seconds, static_cast<double>(*outcome) / kRate};
}

}  // namespace trelvik::audio
