// A real recording made through the commands, on a private PulseAudio server: a null sink as the
// default output playing 1 kHz (the meeting) and a microphone stand-in carrying 440 Hz (the
// user). The MP3 is checked with the system's decoders: mpg123 for the samples, sox for the tones.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/audio/pulse/pulse_host.h"
#include "support/pulse_test_server.h"
#include "support/shell_command.h"
#include "unit/commands/command_fixture.h"

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;

// Runs commands through a real router on a private PulseAudio server. Windows and the save dialog
// are fixed or scripted fakes.
class RecordingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseTestServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    auto devices = server->add_meeting_devices();
    ASSERT_TRUE(devices) << devices.error();
    players = std::move(devices->players);

    auto host = platform::audio::pulse::make_pulse_host(server->server_address());
    lib::CommandContext context;
    context.app = app;
    context.recorder = std::make_shared<audio::AudioState>();
    context.audio_host = host;
    context.windows = std::make_shared<FixedWindowSystem>();
    context.captures = audio::capture_starters_on(host);
    context.save_dialog = std::make_shared<ScriptedSaveDialog>();
    // The router is held in an optional, so TearDown can destroy it explicitly before the players.
    router.emplace(std::move(context), 4);
  }

  void TearDown() override {
    // The router goes first, while the server and players still exist, matching member destruction
    // order but without relying on it.
    router.reset();
    players.clear();
  }

  Answer call(std::string name, std::string payload = "{}") {
    std::promise<lib::CommandReply> replied;
    auto future = replied.get_future();
    EXPECT_TRUE(router->route({std::move(name), std::move(payload), "main",
                               [&](lib::CommandReply r) { replied.set_value(std::move(r)); }}));
    if (future.wait_for(60s) != std::future_status::ready) std::abort();
    return Answer::from(future.get());
  }

  // The audio written so far, by the last "recording-tick".
  double recorded_seconds() const {
    // Tick payloads are kept in arrival order, so the last one holds the latest written length.
    const auto ticks = app->payloads(audio::kRecordingTickEvent);
    if (ticks.empty()) return 0;
    return nlohmann::json::parse(ticks.back())["seconds"].get<double>();
  }

  TempDir data;
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>(data.path());
  std::unique_ptr<PulseTestServer> server;
  std::vector<std::unique_ptr<PulseTestServer::Player>> players;
  std::optional<lib::CommandRouter> router;
};

TEST_F(RecordingCommands, RecordsBothTonesAndListsTheRecordingFirst) {
  EXPECT_EQ(call("system_audio_backend").json, "\"pulse\"");
  // An earlier recording left from another day.
  const auto folder = data.path() / "recordings";
  std::filesystem::create_directories(folder);
  write_text(audio::mp3_path(folder, "1-0"), "older audio");
  // The metadata timestamp is one day in the past: 86,400,000 ms.
  ASSERT_TRUE(audio::write_meta(folder, {"1-0", audio::wall_clock_ms() - 86'400'000, 1.0, true, false, 0}));

  auto started = call("start_recording",
                      R"({"includeSystemAudio":true,"microphone":null,"applicationWindow":null,"trimSilence":false})");
  ASSERT_TRUE(started.ok) << started.json;
  const auto start_reply = nlohmann::json::parse(started.json);
  EXPECT_EQ(start_reply["systemAudio"], true);
  EXPECT_EQ(start_reply["microphone"], "Micrófono de prueba");
  EXPECT_TRUE(start_reply["warning"].is_null());
  const std::string id = start_reply["id"];

  // The running recording is not discarded: its files stay, and its stop keeps the audio.
  EXPECT_EQ(call("discard_recording", nlohmann::json{{"id", id}}.dump()).error_text(),
            "Esa grabación sigue en curso. Detenla antes de descartarla.");
  EXPECT_TRUE(std::filesystem::exists(audio::mp3_path(folder, id)));
  EXPECT_TRUE(std::filesystem::exists(audio::meta_path(folder, id)));

  // Three seconds of audio on disk before the stop.
  ASSERT_TRUE(eventually([&] { return recorded_seconds() >= 3.0; }, 20s));
  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.json;
  const auto stop_reply = nlohmann::json::parse(stopped.json);
  const auto mp3 = audio::mp3_path(folder, id);
  EXPECT_EQ(stop_reply["id"], id);
  // The reported size matches the file on disk after the stop.
  EXPECT_EQ(stop_reply["bytes"].get<std::uint64_t>(), std::filesystem::file_size(mp3));
  EXPECT_GE(stop_reply["seconds"].get<double>(), 3.0);

  auto read = call("read_recording", nlohmann::json{{"id", id}}.dump());
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(std::string(read.raw.begin(), read.raw.end()), read_text(mp3));

  const auto raw = data.path() / "decoded.raw";
  // The -s option makes mpg123 write raw samples to stdout, which is redirected into the file.
  const auto decoded = run_command("mpg123 -q -s '" + mp3.string() + "' > '" + raw.string() + "'");
  ASSERT_EQ(decoded.status, 0) << decoded.out;
  // Bands around 440 Hz and 1000 Hz, compared with a band around 700 Hz where no tone plays. Each
  // tone must stand 20 dB above that band.
  const double voice = band_level_db(raw, 420, 460);
  const double meeting = band_level_db(raw, 980, 1020);
  const double between = band_level_db(raw, 650, 750);
  EXPECT_GT(voice, -40.0);
  EXPECT_GT(meeting, -40.0);
  EXPECT_GT(voice - between, 20.0);
  EXPECT_GT(meeting - between, 20.0);

  auto pending = nlohmann::json::parse(call("pending_recordings").json);
  // The newest recording is listed first, and the older "1-0" second.
  ASSERT_EQ(pending.size(), 2u) << pending.dump();
  EXPECT_EQ(pending[0]["id"], id);
  EXPECT_EQ(pending[0]["finished"], true);
  EXPECT_EQ(pending[0]["systemAudio"], true);
  EXPECT_EQ(pending[0]["seconds"], stop_reply["seconds"]);
  EXPECT_EQ(pending[1]["id"], "1-0");
}

}  // namespace
}  // namespace trelvik::testing
