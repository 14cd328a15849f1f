/*
 * Checks the path from raw device samples to chunks. downmix_to_mono turns interleaved integer or
 * float samples into mono floats, and on_capture_block wraps that result in one chunk for the
 * target's sender. open_input_stream refuses unconverted formats before building anything, then
 * builds and starts a stream on the simulated host. That stream's callbacks feed the chunk sender
 * or raise its failed flag, and the sender clone is released on failure or when the stream is
 * dropped. Plain tests call the functions directly, while the OpenInputStream tests use
 * CaptureFixture's simulated host and channel.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "audio/capture_stream.h"
#include "capture_fixture.h"
#include "tone_analysis.h"

namespace trelvik::testing {
namespace {

using audio::AudioSource;
using audio::CaptureTarget;
using audio::downmix_to_mono;
using pa::SampleFormat;

// Expected values trace each scaling: signed i16 divides by 32768, so 16384 gives 0.5 and 32767
// gives 32767/32768. Unsigned u16 is centred first, so 0 gives -1, 49152 gives 0.5 and 65535 gives
// the same 32767/32768 (0.999969482421875).
TEST(SampleConversion, IntegerFormatsMapTheirFullRange) {
  struct Case {
    const char* what;
    std::vector<float> got;
    std::vector<float> want;
  };
  const std::vector<std::int16_t> i16{-32768, 0, 16384, 32767};
  // 1 << 30 is half of 2^31, so 0.5. The maximum's ratio 2147483647/2147483648 cannot be held by a
  // float and is expected as exactly 1.0.
  const std::vector<std::int32_t> i32{std::numeric_limits<std::int32_t>::min(), 0, 1 << 30,
                                      std::numeric_limits<std::int32_t>::max()};
  const std::vector<std::uint16_t> u16{0, 32768, 49152, 65535};
  // Values outside -1..1 are expected back unchanged, so nothing downstream may assume float input
  // is already in range.
  const std::vector<float> f32{1.5f, -2.0f, 0.25f};
  const Case cases[] = {
      {"i16", downmix_to_mono(std::span(i16), 1), {-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}},
      {"i32", downmix_to_mono(std::span(i32), 1), {-1.0f, 0.0f, 0.5f, 1.0f}},
      {"u16", downmix_to_mono(std::span(u16), 1), {-1.0f, 0.0f, 0.5f, 0.999969482421875f}},
      {"f32 passes through unclamped", downmix_to_mono(std::span(f32), 1), {1.5f, -2.0f, 0.25f}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Interleaved stereo: (16384, 0) averages to 0.25, and (-32768, -32768) averages to -1. The fifth
// sample, 1234, is half a frame and must vanish.
TEST(SampleConversion, DownmixAveragesWholeFramesAndDropsTheRest) {
  const std::vector<std::int16_t> stereo5{16384, 0, -32768, -32768, 1234};
  EXPECT_EQ(downmix_to_mono(std::span(stereo5), 2), (std::vector<float>{0.25f, -1.0f}));

  const std::vector<float> cancel{0.5f, -0.5f};
  EXPECT_EQ(downmix_to_mono(std::span(cancel), 2), std::vector<float>{0.0f});

  // Three channels: (0.3+0.6+0.9)/3 is 0.6 and (0+0+0.3)/3 is 0.1. Float sums of these decimals
  // are not exact, so EXPECT_FLOAT_EQ is used instead of EXPECT_EQ.
  const std::vector<float> three{0.3f, 0.6f, 0.9f, 0.0f, 0.0f, 0.3f};
  const auto mono3 = downmix_to_mono(std::span(three), 3);
  ASSERT_EQ(mono3.size(), 2u);
  EXPECT_FLOAT_EQ(mono3[0], 0.6f);
  EXPECT_FLOAT_EQ(mono3[1], 0.1f);

  const std::vector<float> one{0.7f};
  // A lone sample cannot fill a stereo frame, so the result is empty rather than a partial
  // average.
  EXPECT_TRUE(downmix_to_mono(std::span(one), 2).empty()) << "fewer samples than channels";
  EXPECT_EQ(downmix_to_mono(std::span(one), 0), std::vector<float>{0.7f}) << "0 channels is mono";
}

// The chunk's rate and source come from the CaptureTarget, not from the samples. Only the channel
// count shapes the samples.
TEST(CaptureBlock, SendsOneChunkPerBlockWithAWholeFrame) {
  auto channel = audio::make_chunk_channel();
  const CaptureTarget stereo{channel.sender, 2, 44100, AudioSource::System};

  // Frames (0, 0) and (16384, 16384) give 0 and 0.5, and the trailing 99 is dropped as an
  // incomplete frame.
  const std::vector<std::int16_t> five{0, 0, 16384, 16384, 99};
  audio::on_capture_block(stereo, std::span(five));
  auto chunk = channel.receiver.try_recv();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->samples, (std::vector<float>{0.0f, 0.5f}));
  EXPECT_EQ(chunk->sample_rate, 44100u);
  EXPECT_EQ(chunk->source, AudioSource::System);

  const std::vector<std::int16_t> one{5};
  audio::on_capture_block(stereo, std::span(one));
  audio::on_capture_block(stereo, std::span<const std::int16_t>());
  // try_recv returning empty here proves neither call sent an empty chunk.
  EXPECT_FALSE(channel.receiver.try_recv()) << "sub-frame and empty blocks send nothing";
}

// Covers all fifteen formats in the table, including the three DSD ones with their underscore
// names.
TEST(SampleFormatNames, EveryFormatHasItsShortName) {
  const std::pair<SampleFormat, const char*> names[] = {
      {SampleFormat::I8, "i8"},   {SampleFormat::I16, "i16"},  {SampleFormat::I24, "i24"},
      {SampleFormat::I32, "i32"}, {SampleFormat::I64, "i64"},  {SampleFormat::U8, "u8"},
      {SampleFormat::U16, "u16"}, {SampleFormat::U24, "u24"},  {SampleFormat::U32, "u32"},
      {SampleFormat::U64, "u64"}, {SampleFormat::F32, "f32"},  {SampleFormat::F64, "f64"},
      {SampleFormat::DsdU8, "dsd_u8"}, {SampleFormat::DsdU16, "dsd_u16"},
      {SampleFormat::DsdU32, "dsd_u32"}};
  for (auto [format, name] : names) EXPECT_EQ(pa::sample_format_name(format), name);
}

class OpenInputStream : public CaptureFixture {};

// Every format except I16, I32, U16 and F32 is refused. The error names the device and the
// format's short name.
TEST_F(OpenInputStream, RefusesFormatsItDoesNotConvert) {
  const auto device = host->add_device(mic("Micro HD", "{mic}"));
  const auto dev = host->input_devices()->at(0);
  for (auto format : {SampleFormat::I8, SampleFormat::I24, SampleFormat::I64, SampleFormat::U8,
                      SampleFormat::U24, SampleFormat::U32, SampleFormat::U64, SampleFormat::F64,
                      SampleFormat::DsdU8, SampleFormat::DsdU16, SampleFormat::DsdU32}) {
    auto opened = audio::open_input_stream(*dev, {1, 48000, format}, AudioSource::Microphone,
                                           channel.sender);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Micro HD entrega un formato que no manejamos (" +
                                  std::string(pa::sample_format_name(format)) + ").");
  }
  // A zero build count proves the format check runs before the host is asked to build a stream.
  EXPECT_EQ(host->build_attempts(device), 0u) << "refused before any stream is built";
}

// Each format gets its own host and channel, so chunks from one iteration's stream cannot reach
// the next iteration's checks.
TEST_F(OpenInputStream, DeliversEachAcceptedFormatAsMonoChunksOfTheConfiguredRate) {
  for (auto format : {SampleFormat::I16, SampleFormat::I32, SampleFormat::U16, SampleFormat::F32}) {
    auto local = audio::make_chunk_channel();
    auto h = sim::SimulatedHost::create();
    h->add_device(mic("Micro", "{mic}", {2, 32000, format}));
    auto opened = audio::open_input_stream(*h->input_devices()->at(0), {2, 32000, format},
                                           AudioSource::Microphone, local.sender);
    ASSERT_TRUE(opened) << opened.error();
    std::vector<audio::AudioChunk> chunks;
    while (chunks.size() < 20) {
      auto r = local.receiver.recv_for(2s);
      ASSERT_EQ(r.status, audio::RecvStatus::Chunk);
      chunks.push_back(std::move(r.chunk));
    }
    EXPECT_EQ(chunks[0].sample_rate, 32000u);
    // 32000 frames per second times 10 ms is 320 frames. The two channels are downmixed, so the
    // chunk holds 320 samples, not 640.
    EXPECT_EQ(chunks[0].samples.size(), 320u) << "10 ms blocks, one sample per frame";
    const auto samples = joined_samples(chunks);
    // A sine of peak 0.5 has an RMS of 0.5/√2 ≈ 0.354. The tone check requires the 440 Hz power to
    // be more than 100 times the 1000 Hz power.
    EXPECT_NEAR(rms(samples), 0.5 / std::sqrt(2.0), 0.01) << pa::sample_format_name(format);
    EXPECT_GT(tone_power(samples, 440, 32000), 100 * tone_power(samples, 1000, 32000));
  }
}

// A device with neither name nor identifier is called "el dispositivo" for both name and key. A
// name-only device uses its name as the key. Otherwise the key is "wasapi:" followed by the
// endpoint identifier.
TEST_F(OpenInputStream, NamesAndKeysFallBack) {
  host->add_device(sim::DeviceScript{std::nullopt, std::nullopt});
  host->add_device(sim::DeviceScript{"Solo nombre", std::nullopt});
  host->add_device(sim::DeviceScript{"Con id", "{abc}"});
  auto devices = *host->input_devices();
  const std::pair<std::string, std::string> want[] = {
      {"el dispositivo", "el dispositivo"}, {"Solo nombre", "Solo nombre"}, {"Con id", "wasapi:{abc}"}};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    auto opened = audio::open_input_stream(*devices[i], {1, 48000, SampleFormat::F32},
                                           AudioSource::Microphone, channel.sender);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->device_name, want[i].first);
    EXPECT_EQ(opened->device_key, want[i].second);
  }
}

// The build error carries only the host's reason, while the start error also names the device.
TEST_F(OpenInputStream, BuildAndStartFailuresLeaveNothingRunning) {
  const auto device = host->add_device(mic("Micro", "{mic}"));
  const auto dev = host->input_devices()->at(0);
  const pa::StreamConfig config{1, 48000, SampleFormat::F32};

  host->fail_builds(device, "acceso denegado");
  auto built = audio::open_input_stream(*dev, config, AudioSource::Microphone, channel.sender);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "No pudimos abrir el dispositivo: acceso denegado");

  // Clearing the build failure lets the build succeed, so this call reaches the start step
  // instead.
  host->fail_builds(device, std::nullopt);
  host->fail_starts(device, "el dispositivo está ocupado");
  auto started = audio::open_input_stream(*dev, config, AudioSource::Microphone, channel.sender);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No pudimos empezar a grabar Micro: el dispositivo está ocupado");
  // No live stream after a failed start means the stream that was built is destroyed rather than
  // left open.
  EXPECT_EQ(host->live_streams(device), 0u);

  // No sender clone survives a failure: with ours gone the receiver sees the end.
  { auto gone = std::move(channel.sender); }
  // Disconnected can only appear once the fixture's own sender is gone and the failed opens kept
  // no clone.
  EXPECT_EQ(channel.receiver.recv_for(100ms).status, audio::RecvStatus::Disconnected);
}

TEST_F(OpenInputStream, StreamErrorRaisesTheFlagAndWritesALine) {
  const auto device = host->add_device(mic("Micro", "{mic}"));
  auto opened = audio::open_input_stream(*host->input_devices()->at(0), {1, 48000, SampleFormat::F32},
                                         AudioSource::Microphone, channel.sender);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->failed());
  ::testing::internal::CaptureStderr();
  host->raise_stream_error(device, "se perdió el dispositivo");
  EXPECT_TRUE(eventually([&] { return opened->failed(); }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[audio] error en el dispositivo: se perdió el dispositivo\n"), std::string::npos) << err;
  // The failed flag only marks the stream; freeing it is left to its owner, as the reset below
  // shows.
  EXPECT_EQ(host->live_streams(device), 1u) << "the error callback does not drop the stream";

  opened->stream.reset();
  EXPECT_EQ(host->live_streams(device), 0u);
}

TEST_F(OpenInputStream, BlocksAfterTheMixerEndedAreDroppedWithoutError) {
  const auto device = host->add_device(mic("Micro", "{mic}"));
  auto opened = audio::open_input_stream(*host->input_devices()->at(0), {1, 48000, SampleFormat::F32},
                                         AudioSource::Microphone, channel.sender);
  ASSERT_TRUE(opened);
  // Waiting for one chunk ensures the stream was delivering before its receiver disappears.
  ASSERT_TRUE(next_chunk());
  ::testing::internal::CaptureStderr();
  { auto gone = std::move(channel.receiver); }
  const auto attempts = host->build_attempts(device);
  std::this_thread::sleep_for(50ms);  // several blocks arrive with no one to take them
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(opened->failed());
  EXPECT_EQ(host->live_streams(device), 1u);
  // After the receiver is gone, failed sends are ignored: nothing is written, the failed flag
  // stays down, and no rebuild is attempted.
  EXPECT_EQ(host->build_attempts(device), attempts);
}

TEST_F(OpenInputStream, DroppingTheStreamReleasesItsSender) {
  host->add_device(mic("Micro", "{mic}"));
  {
    auto opened = audio::open_input_stream(*host->input_devices()->at(0),
                                           {1, 48000, SampleFormat::F32}, AudioSource::Microphone,
                                           channel.sender);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(next_chunk());
  }
  { auto gone = std::move(channel.sender); }
  // Buffered chunks are drained first, so the recv_for below can only report Disconnected once
  // every sender, including the stream's clone, is gone.
  drain();
  EXPECT_EQ(channel.receiver.recv_for(200ms).status, audio::RecvStatus::Disconnected);
}

}  // namespace
}  // namespace trelvik::testing
