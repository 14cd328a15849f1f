// Real write errors: /dev/full accepts the open and fails every write with ENOSPC.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include "audio/mixer_thread.h"
#include "audio/mp3_writer.h"
#include "support/fake_app_handle.h"
#include "unit/audio/temp_folder.h"

namespace trelvik::audio {
namespace {

using namespace std::chrono_literals;
const std::string kNoSpace = "No queda espacio en el dispositivo (os error 28)";

std::vector<float> tone(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)));
  return v;
}

Mp3Writer full_device_writer() {
  auto writer = Mp3Writer::create("/dev/full");
  if (!writer) ADD_FAILURE() << writer.error();
  return std::move(*writer);
}

TEST(Mp3WriterOnFullDevice, BlockWriteFailsOnceTheBufferSpillsAndKeepsTheCount) {
  auto writer = full_device_writer();
  const auto block = tone(9600);
  std::uint64_t written_before = 0;
  std::optional<std::string> error;
  for (int i = 0; i < 20 && !error; ++i) {
    written_before = writer.samples_written();
    if (auto r = writer.write_samples(block); !r) error = r.error();
  }
  ASSERT_TRUE(error) << "no block write ever reached the device";
  EXPECT_EQ(*error, "No se pudo escribir la grabación: " + kNoSpace);
  EXPECT_EQ(writer.samples_written(), written_before);
  EXPECT_GT(written_before, 0u);  // the first blocks fit in the 8 KiB buffer
}

TEST(Mp3WriterOnFullDevice, FlushAndFinishReportTheDeviceError) {
  {
    auto writer = full_device_writer();
    ASSERT_TRUE(writer.write_samples(tone(9600)));
    auto flushed = writer.flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error(), kNoSpace);
  }
  auto writer = full_device_writer();
  ASSERT_TRUE(writer.write_samples(tone(9600)));
  auto finished = std::move(writer).finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "No se pudo guardar la grabación: " + kNoSpace);
}

struct SteppingClock {
  std::chrono::milliseconds step;
  int reads = 0;
  MonotonicInstant read() { return MonotonicInstant{} + 1000s + step * ++reads; }
};

class MixerThreadOnFullDevice : public ::testing::Test {
 protected:
  std::expected<MixerResult, std::string> run(ChunkReceiver receiver, std::chrono::milliseconds step) {
    auto clock = std::make_shared<SteppingClock>(SteppingClock{step});
    MixerTiming timing;
    timing.now = [clock] { return clock->read(); };
    timing.receive_timeout = 0ms;
    std::expected<MixerResult, std::string> result;
    std::thread thread([&] {
      result = run_mixer_thread(app, std::move(receiver), full_device_writer(), dir.path(), meta,
                                stop, false, timing);
    });
    thread.join();
    return result;
  }

  void send_tone(const ChunkSender& sender, double seconds) {
    const auto samples = tone(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t at = 0; at < samples.size(); at += 480)
      sender.send({{samples.begin() + static_cast<std::ptrdiff_t>(at),
                    samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + 480, samples.size()))},
                   48000, AudioSource::Microphone});
  }

  testing::TempFolder dir;
  std::shared_ptr<testing::FakeAppHandle> app = std::make_shared<testing::FakeAppHandle>();
  StopFlag stop = make_stop_flag();
  RecordingMeta meta{"rec", 1, 0.0, false, false, 0};
};

TEST_F(MixerThreadOnFullDevice, WriteErrorRaisesTheStopFlagAndFailsOnce) {
  auto [sender, receiver] = make_chunk_channel();
  send_tone(sender, 3.0);
  // The sender stays: the thread must end on the error, not on the end of the stream.
  auto result = run(std::move(receiver), 1ms);
  ASSERT_FALSE(result);
  const std::string expected = "No se pudo escribir la grabación: " + kNoSpace;
  EXPECT_EQ(result.error(), expected);
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(app->payloads("recording-failed"),
            std::vector<std::string>{R"({"message":")" + expected + R"("})"});
  EXPECT_EQ(app->events().back().name, "recording-failed");  // nothing after the failure
  EXPECT_FALSE(sender.send({{0.1f}, 48000, AudioSource::Microphone}));  // the receiver is gone
}

TEST_F(MixerThreadOnFullDevice, PeriodicFlushErrorFailsTheRecording) {
  auto [sender, receiver] = make_chunk_channel();
  // Four blocks (under 8 KiB of MP3) stay in the file buffer until a flush hands them over;
  // the sender stays, so the thread keeps passing until the flush comes due.
  send_tone(sender, 0.8);
  auto result = run(std::move(receiver), 50ms);
  ASSERT_FALSE(result);
  const std::string expected = "No se pudo guardar la grabación: " + kNoSpace;
  EXPECT_EQ(result.error(), expected);
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(app->payloads("recording-failed").size(), 1u);
}

TEST_F(MixerThreadOnFullDevice, FinishErrorIsReturnedWithoutAnEvent) {
  auto [sender, receiver] = make_chunk_channel();
  send_tone(sender, 0.4);
  { ChunkSender gone = std::move(sender); }
  auto result = run(std::move(receiver), 1ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No se pudo guardar la grabación: " + kNoSpace);
  EXPECT_FALSE(stop->load());
  EXPECT_TRUE(app->payloads("recording-failed").empty());
}

TEST_F(MixerThreadOnFullDevice, WriteErrorDuringTheDrainFailsTheRecording) {
  auto [sender, receiver] = make_chunk_channel();
  // An active microphone that is short of a block holds the system queue back in the loop,
  // so all of it is mixed in the drain.
  sender.send({std::vector<float>(100, 0.1f), 48000, AudioSource::Microphone});
  sender.send({tone(90000), 48000, AudioSource::System});
  { ChunkSender gone = std::move(sender); }
  auto result = run(std::move(receiver), 1ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No se pudo escribir la grabación: " + kNoSpace);
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(app->payloads("recording-failed").size(), 1u);
}

}  // namespace
}  // namespace trelvik::audio
