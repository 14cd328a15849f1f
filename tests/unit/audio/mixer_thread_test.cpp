/*
 * Tests run_mixer_thread end to end. Chunks from the channel are resampled per source, mixed into
 * blocks and encoded by an Mp3Writer. Meanwhile the thread emits "recording-tick" events to a fake
 * app handle and rewrites the recording's metadata. With trimming on, it shortens long pauses.
 * Time comes only from ScriptedClock through MixerTiming, and the receive timeout is zero, so the
 * loop advances by clock readings rather than real waiting. A run ends once the last sender is
 * gone and returns the recorded and trimmed seconds.
 */
#include "audio/mixer_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "support/fake_app_handle.h"
#include "unit/audio/temp_folder.h"

namespace trelvik::audio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A clock that moves `step` forward at every reading, and can run an action at a given reading
// (used to let the last sender go while the thread waits for chunks).
struct ScriptedClock {
  std::chrono::milliseconds step{1};
  int reads = 0;
  int drop_at = -1;
  std::optional<ChunkSender> sender;

  // Each call counts as one reading and advances scripted time by `step`, so time depends on how
  // often the thread reads the clock. At the drop_at-th reading the held sender is released,
  // ending the channel; with 100 ms steps and drop_at 80 that happens at 1008 s.
  MonotonicInstant read() {
    ++reads;
    if (reads == drop_at) sender.reset();
    return MonotonicInstant{} + 1000s + step * reads;
  }
};

std::vector<float> sine(std::size_t n, double hz, double amplitude, std::uint32_t rate) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude *
                              std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return v;
}

// Sends `seconds` of audio of one source in 10 ms chunks of the given rate.
void send_audio(const ChunkSender& sender, AudioSource source, std::uint32_t rate, double seconds,
                double amplitude, double hz = 440.0) {
  // 10 ms chunks: 480 samples at 48 kHz, 441 at 44.1 kHz; the last chunk may be shorter.
  const std::size_t per_chunk = rate / 100;
  const auto total = static_cast<std::size_t>(seconds * rate);
  const auto samples = sine(total, hz, amplitude, rate);
  for (std::size_t at = 0; at < total; at += per_chunk) {
    const std::size_t n = std::min(per_chunk, total - at);
    sender.send(AudioChunk{{samples.begin() + static_cast<std::ptrdiff_t>(at),
                            samples.begin() + static_cast<std::ptrdiff_t>(at + n)},
                           rate, source});
  }
}

class MixerThread : public ::testing::Test {
 protected:
  MixerThread() : app(std::make_shared<testing::FakeAppHandle>()), stop(make_stop_flag()) {}

  // Runs the thread body on its own thread (it names its thread) with the scripted clock.
  std::expected<MixerResult, std::string> run(ChunkReceiver receiver, bool trim = false,
                                              std::optional<std::filesystem::path> meta_folder = {}) {
    std::filesystem::remove(dir / "rec.mp3");  // each run is a new recording
    auto writer = Mp3Writer::create(dir / "rec.mp3");
    EXPECT_TRUE(writer) << writer.error();
    MixerTiming timing;
    timing.now = [this] { return clock.read(); };
    // With a zero timeout, receiving never waits on real time, so the test runs as fast as the
    // thread can loop.
    timing.receive_timeout = 0ms;
    std::expected<MixerResult, std::string> result;
    // The std::thread is joined at once, so the locals it captures by reference outlive it; the
    // receiver and the writer are moved into the call.
    std::thread thread([&] {
      result = run_mixer_thread(app, std::move(receiver), std::move(*writer),
                                meta_folder.value_or(dir.path()), meta, stop, trim, timing);
    });
    thread.join();
    return result;
  }

  std::vector<json> ticks() const {
    std::vector<json> out;
    for (const auto& p : app->payloads("recording-tick")) out.push_back(json::parse(p));
    return out;
  }

  testing::TempFolder dir;
  std::shared_ptr<testing::FakeAppHandle> app;
  StopFlag stop;
  ScriptedClock clock;
  RecordingMeta meta{"rec", 1700000000000, 0.0, false, true, 0};
};

TEST_F(MixerThread, WithoutAudioTicksKeepComingAndTheMetadataIsRewritten) {
  auto [sender, receiver] = make_chunk_channel();
  clock.step = 100ms;
  clock.drop_at = 80;  // about 8 s of scripted time
  clock.sender = std::move(sender);
  auto result = run(std::move(receiver));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->seconds, 0.0);

  const auto all = ticks();
  ASSERT_GE(all.size(), 10u);
  double previous = 0;
  for (const auto& tick : all) {
    EXPECT_EQ(tick["seconds"], 0.0);
    EXPECT_EQ(tick["microphoneLevel"], 0.0);
    EXPECT_EQ(tick["systemLevel"], 0.0);
    const double elapsed = tick["elapsedSeconds"];
    // Ticks are at least 0.25 s apart in scripted time and at most 0.5 s plus one 100 ms step.
    EXPECT_GE(elapsed - previous, 0.25);
    EXPECT_LE(elapsed - previous, 0.5 + 0.1);
    previous = elapsed;
  }
  auto written = read_meta(dir.path(), "rec");
  ASSERT_TRUE(written) << written.error();
  // Only the byte count is taken from the file as written; the other fields must come back exactly
  // as given, with 0 seconds recorded.
  EXPECT_EQ(*written, (RecordingMeta{"rec", 1700000000000, 0.0, false, true, written->bytes}));
  EXPECT_TRUE(app->payloads("recording-failed").empty());
  // The thread ends on the channel's end without raising the stop flag.
  EXPECT_FALSE(stop->load());
}

TEST_F(MixerThread, SendersGoneInTheFirstPassStillTickAndFlushOnce) {
  auto [sender, receiver] = make_chunk_channel();
  { ChunkSender gone = std::move(sender); }
  // One 10 s step passes every time threshold in the first pass, yet exactly one tick is emitted
  // and the metadata file is still written.
  clock.step = 10s;
  auto result = run(std::move(receiver));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(ticks().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / "rec.json"));
}

TEST_F(MixerThread, MixesBothSourcesAndReportsTheirLevels) {
  auto [sender, receiver] = make_chunk_channel();
  // Interleaved as captures would deliver them: 10 ms of each source in turn.
  const auto mic = sine(96000, 440, 0.1, 48000);
  const auto sys = sine(88200, 1000, 0.5, 44100);
  // 200 pairs of 10 ms chunks give 2 s of each source.
  for (int k = 0; k < 200; ++k) {
    sender.send({{mic.begin() + k * 480, mic.begin() + (k + 1) * 480}, 48000, AudioSource::Microphone});
    sender.send({{sys.begin() + k * 441, sys.begin() + (k + 1) * 441}, 44100, AudioSource::System});
  }
  { ChunkSender gone = std::move(sender); }
  clock.step = 1ms;
  auto result = run(std::move(receiver));
  ASSERT_TRUE(result) << result.error();
  // The output is 2 s at 48 kHz within one sample, with the 44.1 kHz system audio resampled to
  // that rate.
  EXPECT_NEAR(result->seconds, 2.0, 1 / 48000.0);
  EXPECT_EQ(result->trimmed_seconds, 0.0);

  const auto all = ticks();
  ASSERT_FALSE(all.empty());
  const auto& first = all.front();
  // A level is RMS times 6, capped at 1. The mic sine's RMS is 0.1/√2 ≈ 0.0707, giving about 0.42;
  // the system's 0.5/√2 ≈ 0.354 is above 1/6.
  EXPECT_NEAR(first["microphoneLevel"].get<double>(), 6 * 0.1 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(first["systemLevel"], 1.0);  // an RMS of 1/6 or more shows as full
  EXPECT_GT(first["seconds"].get<double>(), 0.0);
  EXPECT_GT(std::filesystem::file_size(dir / "rec.mp3"), 15000u);
}

TEST_F(MixerThread, DrainMixesTheRemainderInBlocksOfAtMost9600) {
  auto [sender, receiver] = make_chunk_channel();
  // After the end of stream, 15000 mic and 3000 system samples are mixed as a 9600 block and a
  // 5400 block. The longer part sets the length, giving 15000/48000 s.
  sender.send({std::vector<float>(15000, 0.1f), 48000, AudioSource::Microphone});
  sender.send({std::vector<float>(3000, 0.1f), 48000, AudioSource::System});
  { ChunkSender gone = std::move(sender); }
  clock.step = 1ms;  // too little time passes for a tick: none in the drain either
  auto result = run(std::move(receiver));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->seconds, 15000 / 48000.0);
  EXPECT_TRUE(ticks().empty());
}

TEST_F(MixerThread, AChangeOfRateGivesTheSourceAFreshResampler) {
  auto [sender, receiver] = make_chunk_channel();
  // At 96 kHz three samples give two outputs and leave the position at 1; a resampler kept
  // across the 48 kHz chunk would then give only one output for the last chunk.
  sender.send({{0.1f, 0.2f, 0.3f}, 96000, AudioSource::Microphone});
  sender.send({{0.1f, 0.2f, 0.3f}, 48000, AudioSource::Microphone});
  sender.send({{0.1f, 0.2f, 0.3f}, 96000, AudioSource::Microphone});
  sender.send({{0.5f}, 0, AudioSource::System});  // a rate of 0 is dropped
  { ChunkSender gone = std::move(sender); }
  // Each 96 kHz chunk yields 2 samples and the 48 kHz chunk 3: 2 + 3 + 2 = 7. The zero-rate chunk
  // adds none.
  auto result = run(std::move(receiver));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->seconds, 7 / 48000.0);
}

TEST_F(MixerThread, DroppedSamplesAreReportedOnStandardError) {
  auto [sender, receiver] = make_chunk_channel();
  // 100000 samples against the 96000 limit drop 4000, which is reported as one line; the 96000
  // kept are 2 s at 48 kHz.
  sender.send({std::vector<float>(100000, 0.1f), 48000, AudioSource::System});
  { ChunkSender gone = std::move(sender); }
  ::testing::internal::CaptureStderr();
  auto result = run(std::move(receiver));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(err, "[audio] se descartaron 4000 muestras por desfase entre las fuentes\n");
  EXPECT_EQ(result->seconds, 2.0);
}

TEST_F(MixerThread, TrimmingShortensALongPause) {
  for (bool trim : {true, false}) {
    auto [sender, receiver] = make_chunk_channel();
    send_audio(sender, AudioSource::Microphone, 48000, 1.0, 0.3);
    send_audio(sender, AudioSource::Microphone, 48000, 30.0, 0.0);
    send_audio(sender, AudioSource::Microphone, 48000, 1.0, 0.3);
    { ChunkSender gone = std::move(sender); }
    // Each pass starts with a new channel, clock and app handle so readings and ticks from the
    // first pass don't carry over; run also removes the previous file.
    clock = ScriptedClock{};
    clock.step = 2ms;
    app = std::make_shared<testing::FakeAppHandle>();
    auto result = run(std::move(receiver), trim);
    ASSERT_TRUE(result) << result.error();
    if (trim) {
      // Tone, 30 s of silence, tone make 32 s. Trimming removes 28 s, keeping 2 s of the pause and
      // 4 s in all.
      EXPECT_DOUBLE_EQ(result->trimmed_seconds, 28.0);
      EXPECT_DOUBLE_EQ(result->seconds, 4.0);
      // While the pause is held back, the seconds in the ticks stand still.
      const auto all = ticks();
      ASSERT_GT(all.size(), 20u);
      int unchanged = 0;
      for (std::size_t i = 1; i < all.size(); ++i)
        unchanged += all[i]["seconds"] == all[i - 1]["seconds"];
      EXPECT_GT(unchanged, 20);
    } else {
      EXPECT_EQ(result->trimmed_seconds, 0.0);
      EXPECT_DOUBLE_EQ(result->seconds, 32.0);
    }
  }
}

TEST_F(MixerThread, LostEventsAndAFailingMetadataWriteDoNotStopTheRecording) {
  auto [sender, receiver] = make_chunk_channel();
  send_audio(sender, AudioSource::Microphone, 48000, 1.0, 0.3);
  { ChunkSender gone = std::move(sender); }
  clock.step = 60ms;  // some 12 s of scripted time: two flushes
  app->set_fail_emits(true);
  // Metadata goes to a folder that does not exist, so every rewrite fails. With emits failing too,
  // the run still returns 1 s and leaves the stop flag unset.
  auto result = run(std::move(receiver), false, dir / "missing");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->seconds, 1.0);
  EXPECT_FALSE(stop->load());
}

}  // namespace
}  // namespace trelvik::audio
