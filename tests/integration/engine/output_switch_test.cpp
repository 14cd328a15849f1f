// The user switches the default output in the middle of a recording (headphones plugged in):
// the meeting heard on the new output is in the MP3 from about a second after the switch, what
// was recorded before it stays, and the page is told where the meeting audio comes from now.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

// The part from `from` to `to` seconds of 16-bit mono 48 kHz raw audio, as a file of its own.
std::filesystem::path slice_of(const std::filesystem::path& raw, double from, double to) {
  const auto slice = raw.parent_path() / ("slice-" + std::to_string(from) + "-" + raw.filename().string());
  std::ifstream in(raw, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from * 48000) * 2);
  std::string bytes(static_cast<std::size_t>((to - from) * 48000) * 2, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::ofstream(slice, std::ios::binary) << bytes;
  return slice;
}

TEST(OutputSwitch, TheMeetingOnTheNewDefaultOutputIsRecordedAfterTheSwitch) {
  auto started_server = PulseTestServer::start();
  ASSERT_TRUE(started_server) << started_server.error();
  auto server = std::move(*started_server);
  // The speakers play 1 kHz, the headphones 660 Hz, the microphone 440 Hz.
  auto devices = server->add_meeting_devices();
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_TRUE(server->add_null_sink("headphones", "Auriculares de prueba"));
  auto headphones = server->play_tone("headphones", 660);
  ASSERT_TRUE(headphones) << headphones.error();

  TempFolder data;
  auto app = std::make_shared<FakeAppHandle>(data.path());
  audio::AudioState state;
  const auto starters = audio::capture_starters_on(
      platform::audio::pulse::make_pulse_host(server->server_address()));
  auto started = audio::start_session(app, state, starters, {true, std::nullopt, std::nullopt, false});
  const auto replied = Clock::now();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->system_audio) << started->warning.value_or("");

  std::this_thread::sleep_for(2500ms);
  const double switched_at = std::chrono::duration<double>(Clock::now() - replied).count();
  ASSERT_TRUE(server->set_default_sink("headphones"));
  std::this_thread::sleep_for(3500ms);
  auto stopped = audio::stop_session(state, app);
  ASSERT_TRUE(stopped) << stopped.error();

  std::vector<std::string> messages;
  for (const auto& payload : app->payloads(audio::kRecordingNoticeEvent)) {
    const auto notice = nlohmann::json::parse(payload);
    messages.push_back(notice["message"]);
    if (notice["source"] == "system") {
      EXPECT_EQ(notice["kind"], "info") << payload;
    }
  }
  EXPECT_NE(std::ranges::find(messages, "Volvimos a capturar el audio de la reunión por "
                                        "Auriculares de prueba."),
            messages.end());

  const auto mp3 = audio::mp3_path(data.path() / "recordings", started->id);
  const auto raw = data.path() / "decoded.raw";
  ASSERT_EQ(run_command("mpg123 -q -s '" + mp3.string() + "' > '" + raw.string() + "'").status, 0);
  // Before the switch the speakers are recorded, not the headphones; from about a second after
  // it, the headphones (where the server also moves the speakers' player, so the old output's
  // monitor goes silent).
  const auto before = slice_of(raw, 0.5, switched_at - 0.3);
  EXPECT_GT(band_level_db(before, 980, 1020) - band_level_db(before, 640, 680), 20.0);
  EXPECT_GT(band_level_db(before, 420, 460) - band_level_db(before, 800, 900), 20.0);
  const auto after = slice_of(raw, switched_at + 1.2, stopped->seconds - 0.3);
  EXPECT_GT(band_level_db(after, 640, 680) - band_level_db(after, 800, 900), 20.0)
      << "the headphones' meeting is missing after the switch";
  EXPECT_GT(band_level_db(after, 420, 460) - band_level_db(after, 800, 900), 20.0);
}

}  // namespace
}  // namespace trelvik::testing
