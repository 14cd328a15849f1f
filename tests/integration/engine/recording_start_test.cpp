// A recording keeps the audio from its start: recordings made by the recorder session on a private
// PulseAudio server (a microphone stand-in carrying 440 Hz, a null sink as the default output
// playing 1 kHz) hold the whole time between the start reply and the stop call, and the MP3 that
// ffprobe and sox read carries both tones from its first half second.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/recorder.h"
#include "audio/recordings_storage.h"
#include "platform/audio/pulse/pulse_host.h"
#include "support/fake_app_handle.h"
#include "support/pulse_test_server.h"
#include "support/shell_command.h"
#include "unit/audio/temp_folder.h"

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first `seconds` of 16-bit mono 48 kHz raw audio, as a file of its own.
std::filesystem::path head_of(const std::filesystem::path& raw, double seconds) {
  const auto head = raw.parent_path() / ("head-" + raw.filename().string());
  std::ifstream in(raw, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(seconds * 48000) * 2, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::ofstream(head, std::ios::binary) << bytes;
  return head;
}

struct StartCase {
  const char* name;
  bool system_audio;
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class RecordingStart : public ::testing::TestWithParam<StartCase> {
 protected:
  void SetUp() override {
    auto started = PulseTestServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    auto devices = server->add_meeting_devices();
    ASSERT_TRUE(devices) << devices.error();
    players = std::move(devices->players);
    starters = audio::capture_starters_on(
        platform::audio::pulse::make_pulse_host(server->server_address()));
  }

  void TearDown() override { players.clear(); }

  TempFolder data;
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>(data.path());
  std::unique_ptr<PulseTestServer> server;
  std::vector<std::unique_ptr<PulseTestServer::Player>> players;
  audio::CaptureStarters starters;
  audio::AudioState state;
};

TEST_P(RecordingStart, KeepsTheAudioFromTheStartReplyToTheStop) {
  const bool system_audio = GetParam().system_audio;
  ::umask(022);  // the usual one, which lets everybody read what is created 0666
  auto started = audio::start_session(app, state, starters,
                                      {system_audio, std::nullopt, std::nullopt, false});
  const auto replied = Clock::now();
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->system_audio, system_audio) << started->warning.value_or("");

  std::this_thread::sleep_for(2s);
  const auto stop_called = Clock::now();
  auto stopped = audio::stop_session(state, app);
  ASSERT_TRUE(stopped) << stopped.error();

  // Generous: a recording that hears its sources late loses that time here.
  const double span = std::chrono::duration<double>(stop_called - replied).count();
  EXPECT_GE(stopped->seconds, span - 0.5) << "of " << span << " s";

  const auto mp3 = audio::mp3_path(data.path() / "recordings", started->id);
  const auto probed = run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                  mp3.string() + "'");
  ASSERT_EQ(probed.status, 0) << probed.out;
  // The encoder keeps back at most one frame (1,152 samples) of what was written.
  EXPECT_GE(std::stod(probed.out), span - 0.5 - 1152 / 48000.0);

  // The recording leaves its two files, readable by the user alone, and no temporary file.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(data.path() / "recordings")) {
    left.push_back(entry.path().filename().string());
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{started->id + ".json", started->id + ".mp3"}));

  const auto raw = data.path() / "decoded.raw";
  ASSERT_EQ(run_command("mpg123 -q -s '" + mp3.string() + "' > '" + raw.string() + "'").status, 0);
  const auto opening = head_of(raw, 0.5);
  const double between = band_level_db(opening, 650, 750);
  EXPECT_GT(band_level_db(opening, 420, 460) - between, 20.0) << "no voice in the first 0.5 s";
  if (system_audio) {
    EXPECT_GT(band_level_db(opening, 980, 1020) - between, 20.0) << "no meeting in the first 0.5 s";
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, RecordingStart,
                         ::testing::Values(StartCase{"MicrophoneOnly", false},
                                           StartCase{"MicrophoneAndSystem", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trelvik::testing
