// A recording made by the mixer/writer thread from two synthetic sources, checked with the
// system's own decoders: ffprobe for the stream, mpg123 for the samples, sox for the tones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio/mixer_thread.h"
#include "support/fake_app_handle.h"
#include "support/shell_command.h"
#include "unit/audio/temp_folder.h"

namespace trelvik::audio {
namespace {

using testing::band_level_db;
using testing::run_command;

std::vector<float> sine(std::size_t n, double hz, double amplitude, std::uint32_t rate) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return v;
}

class RecordedMp3 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<testing::TempFolder>();
    auto app = std::make_shared<testing::FakeAppHandle>();
    auto writer = Mp3Writer::create(mp3());
    ASSERT_TRUE(writer) << writer.error();
    auto [sender, receiver] = make_chunk_channel();
    // Three seconds: a 440 Hz microphone at 44.1 kHz and a 1 kHz system source at 48 kHz,
    // arriving in 10 ms chunks as two captures would send them.
    const auto mic = sine(3 * 44100, 440, 0.3, 44100);
    const auto sys = sine(3 * 48000, 1000, 0.3, 48000);
    RecordingMeta meta{"rec", 1, 0.0, false, true, 0};
    std::expected<MixerResult, std::string> result;
    std::thread mixer([&] {
      result = run_mixer_thread(app, std::move(receiver), std::move(*writer), dir->path(), meta,
                                make_stop_flag(), false);
    });
    for (std::size_t k = 0; k < 300; ++k) {
      sender.send({{mic.begin() + k * 441, mic.begin() + (k + 1) * 441}, 44100, AudioSource::Microphone});
      sender.send({{sys.begin() + k * 480, sys.begin() + (k + 1) * 480}, 48000, AudioSource::System});
    }
    { ChunkSender gone = std::move(sender); }
    mixer.join();
    ASSERT_TRUE(result) << result.error();
    seconds = result->seconds;
  }
  static void TearDownTestSuite() { dir.reset(); }
  static std::filesystem::path mp3() { return dir->path() / "rec.mp3"; }

  static inline std::unique_ptr<testing::TempFolder> dir;
  static inline double seconds = 0;
};

TEST_F(RecordedMp3, IsMono48kHzAt64kbpsConstantBitRate) {
  ASSERT_NEAR(seconds, 3.0, 1 / 48000.0);
  const auto streams = run_command(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels,sample_rate,bit_rate"
      " -of json '" + mp3().string() + "'");
  ASSERT_EQ(streams.status, 0) << streams.out;
  const auto stream = nlohmann::json::parse(streams.out)["streams"][0];
  EXPECT_EQ(stream["codec_name"], "mp3");
  EXPECT_EQ(stream["channels"], 1);
  EXPECT_EQ(stream["sample_rate"], "48000");
  EXPECT_EQ(stream["bit_rate"], "64000");

  // Constant bit rate: every frame has the same size, 144 * 64000 / 48000 = 192 bytes.
  const auto packets = run_command("ffprobe -v error -show_entries packet=size -of csv=p=0 '" +
                                   mp3().string() + "'");
  ASSERT_EQ(packets.status, 0);
  std::istringstream lines(packets.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line, "192") << "packet " << count;
    ++count;
  }
  EXPECT_EQ(static_cast<std::uintmax_t>(count) * 192, std::filesystem::file_size(mp3()));
}

TEST_F(RecordedMp3, FirstFrameIsAudioNotAnInformationFrame) {
  std::ifstream in(mp3(), std::ios::binary);
  std::string first(192, '\0');
  in.read(first.data(), 192);
  ASSERT_EQ(static_cast<unsigned char>(first[0]), 0xFF);
  ASSERT_EQ(static_cast<unsigned char>(first[1]) & 0xFE, 0xFA);  // MPEG-1 layer III
  EXPECT_EQ(first.find("Xing"), std::string::npos);
  EXPECT_EQ(first.find("Info"), std::string::npos);
  EXPECT_EQ(first.find("LAME"), std::string::npos);
}

TEST_F(RecordedMp3, DecodesToTheWrittenLengthWithBothTones) {
  const auto raw = dir->path() / "decoded.raw";
  const auto decoded = run_command("mpg123 -q -s '" + mp3().string() + "' > '" + raw.string() + "'");
  ASSERT_EQ(decoded.status, 0);
  const double decoded_samples = static_cast<double>(std::filesystem::file_size(raw)) / 2;
  // The encoder is finished without gap padding: the samples it still holds for its next frame
  // stay unencoded, so the file decodes to a little less than was written, never more. Measured
  // over many lengths the shortfall is at most one frame plus one sample.
  const double written = seconds * 48000;
  EXPECT_LE(decoded_samples, written);
  EXPECT_LE(written - decoded_samples, 1152 + 1);

  // Each tone has 0.3 amplitude (RMS -13.5 dB); nothing else is in the signal.
  const double tone_440 = band_level_db(raw, 420, 460);
  const double tone_1k = band_level_db(raw, 980, 1020);
  const double between = band_level_db(raw, 650, 750);
  EXPECT_GT(tone_440, -20.0);
  EXPECT_GT(tone_1k, -20.0);
  EXPECT_GT(tone_440 - between, 20.0);
  EXPECT_GT(tone_1k - between, 20.0);
}

}  // namespace
}  // namespace trelvik::audio
