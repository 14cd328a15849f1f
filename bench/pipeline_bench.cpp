// Pushes two-source audio through the recording pipeline (resampler, mixer, silence trimmer,
// MP3 writer) as fast as it can and, in the same run, the very blocks the pipeline writes
// through bare LAME with the same settings, so the engine's own cost shows as a ratio.
//
//   pipeline-bench [--minutes N]                 synthetic meeting: 44.1 kHz microphone, 48 kHz system
//   pipeline-bench --mic A.wav --system B.wav --out OUT.mp3    the same pipeline over two files
#include <lame/lame.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/mixer/mixer.h"
#include "audio/mixer/resampler.h"
#include "audio/mp3_writer.h"
#include "audio/silence_trimmer.h"
#include "wav_reader.h"

namespace {

using trelvik::audio::AudioSource;
using trelvik::audio::Mixer;
using trelvik::audio::Mp3Writer;
using trelvik::audio::MonotonicInstant;
using trelvik::audio::Resampler;
using trelvik::audio::SampleBlock;
using trelvik::audio::SilenceTrimmer;
using Clock = std::chrono::steady_clock;

struct Options {
  double minutes = 60;
  std::string mic_wav, system_wav, out;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--minutes") o.minutes = std::stod(value);
    else if (arg == "--mic") o.mic_wav = value;
    else if (arg == "--system") o.system_wav = value;
    else if (arg == "--out") o.out = value;
    else return std::nullopt;
  }
  if (o.mic_wav.empty() != o.system_wav.empty() || o.minutes <= 0) return std::nullopt;
  return o;
}

// The output file is replaced, as the encoders it is compared with do; the writer itself only
// ever makes a new file.
std::expected<Mp3Writer, std::string> replacing_writer(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return Mp3Writer::create(path);
}

// A meeting-like source: a voiced tone with harmonics, talking in bursts with short pauses,
// and a long shared pause every five minutes so the trimmer has work to do.
class Voice {
 public:
  Voice(std::uint32_t rate, double pitch_hz, double amplitude, double burst_s)
      : rate_(rate), step_(2 * M_PI * pitch_hz / rate), amplitude_(amplitude), burst_s_(burst_s) {}

  void next(std::size_t n, std::vector<float>& out) {
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i, ++t_) {
      const double seconds = static_cast<double>(t_) / rate_;
      const double in_cycle = std::fmod(seconds, burst_s_ + 0.7);
      const bool long_pause = std::fmod(seconds, 300.0) >= 270.0;
      const bool talking = in_cycle < burst_s_ && !long_pause;
      phase_ += step_;
      if (phase_ > 2 * M_PI) phase_ -= 2 * M_PI;
      const double voiced = std::sin(phase_) + 0.5 * std::sin(2 * phase_) + 0.25 * std::sin(3 * phase_);
      out[i] = talking ? static_cast<float>(amplitude_ * voiced) : 0.0f;
    }
  }

 private:
  std::uint32_t rate_;
  double step_;
  double amplitude_;
  double burst_s_;
  double phase_ = 0;
  std::uint64_t t_ = 0;
};

// LAME with the writer's settings, encoding into a file of its own: the reference cost.
class BareLame {
 public:
  explicit BareLame(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    gfp_ = lame_init();
    lame_set_num_channels(gfp_, 1);
    lame_set_in_samplerate(gfp_, 48000);
    lame_set_brate(gfp_, 64);
    lame_set_mode(gfp_, MONO);
    lame_set_quality(gfp_, 5);
    lame_set_bWriteVbrTag(gfp_, 0);
    lame_init_params(gfp_);
    std::setvbuf(file_, nullptr, _IOFBF, 8192);
  }
  ~BareLame() {
    lame_close(gfp_);
    std::fclose(file_);
  }
  BareLame(const BareLame&) = delete;
  BareLame& operator=(const BareLame&) = delete;

  void encode(const std::vector<float>& samples) {
    buffer_.resize(samples.size() * 5 / 4 + 7200);
    const int n = lame_encode_buffer_ieee_float(gfp_, samples.data(), nullptr,
                                                static_cast<int>(samples.size()), buffer_.data(),
                                                static_cast<int>(buffer_.size()));
    if (n > 0) std::fwrite(buffer_.data(), 1, static_cast<std::size_t>(n), file_);
  }
  void finish() {
    buffer_.resize(7200);
    const int n = lame_encode_flush_nogap(gfp_, buffer_.data(), static_cast<int>(buffer_.size()));
    if (n > 0) std::fwrite(buffer_.data(), 1, static_cast<std::size_t>(n), file_);
    std::fflush(file_);
  }

 private:
  lame_global_flags* gfp_;
  std::FILE* file_;
  std::vector<unsigned char> buffer_;
};

// Where the pipeline's released blocks go: the recording's MP3 writer, or (for the reference
// pass) bare LAME, whose calls alone are timed.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  virtual bool write(const SampleBlock& samples) = 0;
  virtual std::optional<double> finish() = 0;
};

class WriterSink : public BlockSink {
 public:
  explicit WriterSink(Mp3Writer writer) : writer_(std::move(writer)) {}
  bool write(const SampleBlock& samples) override {
    if (auto r = writer_.write_samples(samples); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return false;
    }
    return true;
  }
  std::optional<double> finish() override {
    auto seconds = std::move(writer_).finish();
    if (!seconds) {
      std::fprintf(stderr, "%s\n", seconds.error().c_str());
      return std::nullopt;
    }
    return *seconds;
  }

 private:
  Mp3Writer writer_;
};

class BareLameSink : public BlockSink {
 public:
  explicit BareLameSink(const std::string& path) : lame_(path) {}
  bool write(const SampleBlock& samples) override {
    const auto start = Clock::now();
    lame_.encode(samples);
    time_ += Clock::now() - start;
    samples_ += samples.size();
    return true;
  }
  std::optional<double> finish() override {
    const auto start = Clock::now();
    lame_.finish();
    time_ += Clock::now() - start;
    return static_cast<double>(samples_) / 48000.0;
  }
  double seconds_spent() const { return std::chrono::duration<double>(time_).count(); }

 private:
  BareLame lame_;
  Clock::duration time_{};
  std::uint64_t samples_ = 0;
};

// The mixer thread's processing of one recording, without the channel and the events. Every
// call is timed; the source generation between calls is not.
class Pipeline {
 public:
  explicit Pipeline(BlockSink& sink) : sink_(sink) {}

  bool take(AudioSource source, std::uint32_t rate, const std::vector<float>& chunk, MonotonicInstant at) {
    const auto start = Clock::now();
    auto& slot = resamplers_[static_cast<std::size_t>(source)];
    if (!slot || slot_rates_[static_cast<std::size_t>(source)] != rate) {
      slot.emplace(rate);
      slot_rates_[static_cast<std::size_t>(source)] = rate;
    }
    slot->process(chunk, scratch_);
    mixer_.push(source, scratch_, at);
    bool ok = true;
    while (auto block = mixer_.pull(at)) ok = ok && trim_and_write(std::move(*block));
    time_ += Clock::now() - start;
    return ok;
  }

  std::optional<double> finish() {
    const auto start = Clock::now();
    bool ok = true;
    while (ok && (mixer_.queue_len(AudioSource::Microphone) > 0 || mixer_.queue_len(AudioSource::System) > 0))
      ok = trim_and_write(mixer_.mix());
    trimmer_.flush(released_);
    ok = ok && write_released();
    auto seconds = sink_.finish();
    time_ += Clock::now() - start;
    if (!ok) return std::nullopt;
    return seconds;
  }

  double seconds_spent() const { return std::chrono::duration<double>(time_).count(); }
  std::uint64_t trimmed() const { return trimmer_.trimmed(); }

 private:
  bool trim_and_write(trelvik::audio::MixedBlock block) {
    const float level = std::max(block.microphone_rms, block.system_rms);
    trimmer_.push(std::move(block.samples), level, released_);
    return write_released();
  }
  bool write_released() {
    for (const auto& samples : released_)
      if (!sink_.write(samples)) return false;
    return true;
  }

  BlockSink& sink_;
  Mixer mixer_;
  std::array<std::optional<Resampler>, 2> resamplers_;
  std::array<std::uint32_t, 2> slot_rates_{};
  std::vector<float> scratch_;
  SilenceTrimmer trimmer_{true};
  std::vector<SampleBlock> released_;
  Clock::duration time_{};
};

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

MonotonicInstant audio_instant(std::uint64_t samples, std::uint32_t rate) {
  return MonotonicInstant{} + std::chrono::seconds(1000) +
         std::chrono::nanoseconds(samples * 1'000'000'000ull / rate);
}

// The synthetic meeting, fed in 10 ms chunks of each source to one pipeline.
class Meeting {
 public:
  bool feed(Pipeline& pipeline, std::uint64_t chunks) {
    for (std::uint64_t end = k_ + chunks; k_ < end; ++k_) {
      mic_.next(441, chunk_);
      if (!pipeline.take(AudioSource::Microphone, 44100, chunk_, audio_instant(k_ * 441, 44100)))
        return false;
      system_.next(480, chunk_);
      if (!pipeline.take(AudioSource::System, 48000, chunk_, audio_instant(k_ * 480, 48000)))
        return false;
    }
    return true;
  }

 private:
  Voice mic_{44100, 140, 0.25, 4.0};
  Voice system_{48000, 210, 0.15, 6.5};
  std::vector<float> chunk_;
  std::uint64_t k_ = 0;
};

// The whole pipeline into the MP3 writer, and the same meeting through a second pipeline into
// bare LAME, whose calls alone are timed. The two take turns a minute of audio at a time, so a
// change of machine load during the run falls on both alike.
int run_synthetic(const Options& o) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string tag = std::to_string(::getpid());
  const auto out = o.out.empty() ? (dir / ("pipeline-bench-" + tag + ".mp3")).string() : o.out;
  const auto reference_out = (dir / ("pipeline-bench-lame-" + tag + ".mp3")).string();

  auto writer = replacing_writer(out);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    return 1;
  }
  WriterSink writer_sink(std::move(*writer));
  Pipeline pipeline(writer_sink);
  auto lame_sink = std::make_unique<BareLameSink>(reference_out);
  Pipeline reference(*lame_sink);
  Meeting meeting, same_meeting;
  const auto chunks = static_cast<std::uint64_t>(o.minutes * 60 * 100);
  constexpr std::uint64_t kTurn = 60 * 100;
  for (std::uint64_t done = 0; done < chunks; done += kTurn) {
    const auto n = std::min(kTurn, chunks - done);
    if (!meeting.feed(pipeline, n) || !same_meeting.feed(reference, n)) return 1;
  }
  const auto seconds = pipeline.finish();
  if (!seconds) return 1;
  const auto reference_seconds = reference.finish();
  const double lame_spent = lame_sink->seconds_spent();
  lame_sink.reset();
  if (o.out.empty()) std::filesystem::remove(out);
  std::filesystem::remove(reference_out);
  if (!reference_seconds || *reference_seconds != *seconds) {
    std::fprintf(stderr, "the reference pass encoded other audio than the pipeline\n");
    return 1;
  }

  const double audio = o.minutes * 60;
  const double pipeline_x = audio / pipeline.seconds_spent();
  const double lame_x = audio / lame_spent;
  std::printf("audio_minutes: %g\n", o.minutes);
  std::printf("written_seconds: %.3f\n", *seconds);
  std::printf("trimmed_seconds: %.3f\n", static_cast<double>(pipeline.trimmed()) / 48000.0);
  std::printf("pipeline_x_realtime: %.1f\n", pipeline_x);
  std::printf("lame_only_x_realtime: %.1f\n", lame_x);
  std::printf("ratio: %.3f\n", pipeline_x / lame_x);
  std::printf("peak_rss_mib: %.1f\n", peak_rss_mib());
  return 0;
}

// Both files are read in 10 ms chunks, in step by time, as two captures would deliver them.
int run_files(const Options& o) {
  std::string error;
  auto mic = trelvik::bench::WavReader::open(o.mic_wav, error);
  if (!mic) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  auto system = trelvik::bench::WavReader::open(o.system_wav, error);
  if (!system) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  auto writer = replacing_writer(o.out.empty() ? "pipeline-bench.mp3" : o.out);
  if (!writer) return std::fprintf(stderr, "%s\n", writer.error().c_str()), 1;
  WriterSink sink(std::move(*writer));
  Pipeline pipeline(sink);
  std::vector<float> chunk;
  std::uint64_t mic_at = 0, system_at = 0;
  bool mic_open = true, system_open = true;
  while (mic_open || system_open) {
    if (mic_open && (mic_open = mic->read(mic->sample_rate() / 100, chunk))) {
      if (!pipeline.take(AudioSource::Microphone, mic->sample_rate(), chunk,
                         audio_instant(mic_at, mic->sample_rate())))
        return 1;
      mic_at += chunk.size();
    }
    if (system_open && (system_open = system->read(system->sample_rate() / 100, chunk))) {
      if (!pipeline.take(AudioSource::System, system->sample_rate(), chunk,
                         audio_instant(system_at, system->sample_rate())))
        return 1;
      system_at += chunk.size();
    }
  }
  const auto seconds = pipeline.finish();
  if (!seconds) return 1;
  std::printf("written_seconds: %.3f\n", *seconds);
  std::printf("peak_rss_mib: %.1f\n", peak_rss_mib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: pipeline-bench [--minutes N] [--out FILE]\n"
                 "       pipeline-bench --mic A.wav --system B.wav [--out FILE]\n");
    return 2;
  }
  return options->mic_wav.empty() ? run_synthetic(*options) : run_files(*options);
}
