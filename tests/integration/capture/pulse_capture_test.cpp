/*
 * Integration tests that drive the PulseAudio host and the capture layer against a private sound
 * server started for each test. The fixture starts the server, adds its devices and tone players,
 * and builds a host bound to that server's address. Each test then starts captures or raw streams
 * whose chunks share one channel and whose threads share one stop flag and notice emitter. Notices
 * land in a fake app handle as JSON payloads that the tests poll. Recordings are judged by
 * comparing signal power at the played tones against other frequencies.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/input_devices.h"
#include "audio/microphone_capture.h"
#include "audio/system_capture.h"
#include "platform/audio/pulse/pulse_host.h"
#include "support/allocation_faults.h"
#include "support/fake_app_handle.h"
#include "support/pulse_test_server.h"
#include "unit/capture/tone_analysis.h"

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;
namespace pa = platform::audio;

// Short durations keep the capture threads' reactions well inside the waits below. The
// output-switch test passes 60 s as the second value instead.
constexpr audio::WatchdogTiming kQuick{20ms, 300ms};

// A private server with a null sink as the default output playing 1 kHz, and a microphone
// stand-in (a remapped second null sink's monitor) carrying 440 Hz.
class PulseCapture : public ::testing::Test {
 protected:
  // An ASSERT failure returns from SetUp early. TearDown still runs, and it only touches stop,
  // threads and players, which are all valid when empty.
  void SetUp() override {
    auto started = PulseTestServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    auto devices = server->add_meeting_devices();
    ASSERT_TRUE(devices) << devices.error();
    mic_module = devices->mic_module;
    players = std::move(devices->players);
    host = pa::pulse::make_pulse_host(server->server_address());
  }

  void TearDown() override {
    // The shared stop flag is what ends the capture threads, so it is raised before any join.
    stop->store(true);
    for (auto& t : threads)
      if (t.joinable()) t.join();
    players.clear();
  }

  // Parses every notice payload on each call, in arrival order, so index 0 is always the earliest
  // notice.
  std::vector<nlohmann::json> notices() const {
    std::vector<nlohmann::json> out;
    for (const auto& p : app->payloads(audio::kRecordingNoticeEvent)) out.push_back(nlohmann::json::parse(p));
    return out;
  }

  // Polls every 10 ms and returns false at the deadline instead of failing, so each caller decides
  // with its own ASSERT.
  bool wait_for_notices(std::size_t count, std::chrono::milliseconds limit = 8s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (notices().size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Chunks of `source` received during `span`, counted from the first one that arrives.
  std::vector<audio::AudioChunk> record(audio::AudioSource source, std::chrono::milliseconds span) {
    // Drains chunks queued before this call, so a recording never includes audio from earlier in
    // the test.
    while (channel.receiver.try_recv()) {
    }
    std::vector<audio::AudioChunk> out;
    const auto first_deadline = std::chrono::steady_clock::now() + 5s;
    // Waits up to 5 s for the first chunk of the wanted source. Chunks of the other source are
    // discarded. If none arrives, the second loop is skipped and the result is empty.
    while (out.empty() && std::chrono::steady_clock::now() < first_deadline) {
      auto r = channel.receiver.recv_for(50ms);
      if (r.status == audio::RecvStatus::Chunk && r.chunk.source == source) out.push_back(std::move(r.chunk));
    }
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (!out.empty() && std::chrono::steady_clock::now() < deadline) {
      auto r = channel.receiver.recv_for(50ms);
      if (r.status == audio::RecvStatus::Chunk && r.chunk.source == source) out.push_back(std::move(r.chunk));
    }
    return out;
  }

  // The tone that dominates a recording: 440, 1000, or 0 when neither stands out.
  static int dominant_tone(const std::vector<audio::AudioChunk>& chunks) {
    if (chunks.empty()) return 0;
    const auto samples = joined_samples(chunks);
    const double rate = chunks.front().sample_rate;
    const double low = tone_power(samples, 440, rate);
    const double high = tone_power(samples, 1000, rate);
    // A factor of 100 in power is 20 dB. For example, low 5.0 and high 0.03 gives 5.0 > 3.0, so
    // the result is 440. Powers within 100 times of each other give 0.
    if (low > 100 * high) return 440;
    if (high > 100 * low) return 1000;
    return 0;
  }

  void start_microphone(std::optional<std::string> wanted = std::nullopt) {
    auto started = audio::start_microphone_capture(host, channel.sender, stop, std::move(wanted),
                                                   emitter, kQuick);
    ASSERT_TRUE(started) << started.error();
    // EXPECT rather than ASSERT, so a name mismatch still hands the thread to threads for TearDown
    // to join.
    EXPECT_EQ(started->device_name, "Micrófono de prueba");
    threads.push_back(std::move(started->thread));
  }

  // Members are destroyed in reverse order, so threads, channel and host go before players and
  // server.
  std::unique_ptr<PulseTestServer> server;
  std::vector<std::unique_ptr<PulseTestServer::Player>> players;
  // Module id of the microphone device. Unloading it makes the microphone vanish from the server.
  std::uint32_t mic_module = 0;
  pa::HostPtr host;
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
  audio::NoticeEmitterPtr emitter = std::make_shared<const audio::NoticeEmitter>(app);
  audio::ChunkChannel channel = audio::make_chunk_channel();
  audio::StopFlag stop = audio::make_stop_flag();
  std::vector<std::thread> threads;
};

TEST_F(PulseCapture, ListsTheStandInAsDefaultAndNoMonitors) {
  EXPECT_EQ(host->name(), "pulse");
  // Only non-monitor sources are listed, so the single entry is the microphone, flagged true as
  // the default.
  auto list = audio::enumerate_input_devices(*host);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], (audio::InputDeviceInfo{"pulse:mic", "Micrófono de prueba", true}));

  auto config = host->default_input_device()->default_input_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->sample_format, pa::SampleFormat::F32);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->sample_rate, 44100u);
}

TEST_F(PulseCapture, MicrophoneAndLoopbackDeliverTheirTones) {
  start_microphone("pulse:mic");
  auto system = audio::start_system_capture(host, channel.sender, stop, emitter, kQuick);
  ASSERT_TRUE(system) << system.error();
  threads.push_back(std::move(*system));

  // Counted from the first microphone chunk, so more than 20 chunks in 1.5 s shows a steady flow.
  const auto mic = record(audio::AudioSource::Microphone, 1500ms);
  ASSERT_GT(mic.size(), 20u);
  EXPECT_EQ(mic.front().sample_rate, 44100u);
  // An RMS above 0.1 shows a real signal, not near-silence that a tone ratio alone could still
  // rank.
  EXPECT_GT(rms(joined_samples(mic)), 0.1);
  EXPECT_EQ(dominant_tone(mic), 440);

  // The system capture kept running meanwhile. record() drains its backlog first, so this span is
  // fresh.
  const auto loopback = record(audio::AudioSource::System, 1500ms);
  ASSERT_GT(loopback.size(), 20u);
  EXPECT_EQ(dominant_tone(loopback), 1000);
  EXPECT_TRUE(notices().empty());
}

TEST_F(PulseCapture, UnloadingTheMicrophoneWarnsAndLoadingItAgainRecovers) {
  start_microphone();
  // Unloading the module removes the source under the running capture. The warning names no
  // device.
  ASSERT_TRUE(server->unload_module(mic_module));
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(notices()[0]["message"],
            "Micrófono de prueba dejó de responder. Seguimos intentando con lo que haya conectado.");
  EXPECT_EQ(notices()[0]["kind"], "warning");
  EXPECT_TRUE(notices()[0]["device"].is_null());

  // Re-creating a source named "mic" over the same monitor brings back the same device name, and
  // making it the default gives the second notice, of kind info.
  ASSERT_TRUE(server->add_remap_source("mic", "mic_feed.monitor", "Micrófono de prueba"));
  ASSERT_TRUE(server->set_default_source("mic"));
  ASSERT_TRUE(wait_for_notices(2));
  EXPECT_EQ(notices()[1]["message"], "Volvimos a grabar con Micrófono de prueba.");
  EXPECT_EQ(notices()[1]["kind"], "info");
  EXPECT_EQ(dominant_tone(record(audio::AudioSource::Microphone, 1000ms)), 440);
}

TEST_F(PulseCapture, ChangingTheDefaultSourceMovesTheCapture) {
  start_microphone();
  // usb_mic remaps the speakers' monitor, which carries 1 kHz. A microphone recording dominated by
  // 1000 Hz therefore proves the capture moved.
  ASSERT_TRUE(server->add_remap_source("usb_mic", "speakers.monitor", "Micrófono USB de prueba"));
  ASSERT_TRUE(server->set_default_source("usb_mic"));
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(notices()[0]["message"], "Ahora se graba con Micrófono USB de prueba.");
  EXPECT_EQ(notices()[0]["device"], "Micrófono USB de prueba");
  EXPECT_EQ(dominant_tone(record(audio::AudioSource::Microphone, 1000ms)), 1000);
}

// Headphones plugged in become the default output: the sound server moves the players there
// and tells of the change, and the system capture moves to their monitor.
TEST_F(PulseCapture, ChangingTheDefaultSinkMovesTheSystemCapture) {
  ASSERT_TRUE(server->add_null_sink("headphones", "Auriculares de prueba"));
  auto headphones = server->play_tone("headphones", 440);
  ASSERT_TRUE(headphones) << headphones.error();
  players.push_back(std::move(*headphones));
  auto system = audio::start_system_capture(host, channel.sender, stop, emitter, {20ms, 60s});
  ASSERT_TRUE(system) << system.error();
  threads.push_back(std::move(*system));
  // Before the switch, the default sink is the speakers, which play 1 kHz.
  EXPECT_EQ(dominant_tone(record(audio::AudioSource::System, 500ms)), 1000);

  ASSERT_TRUE(server->set_default_sink("headphones"));
  ASSERT_TRUE(wait_for_notices(1, 2s));
  EXPECT_EQ(notices()[0]["message"], "Volvimos a capturar el audio de la reunión por Auriculares de prueba.");
  EXPECT_EQ(notices()[0]["kind"], "info");
  EXPECT_EQ(notices()[0]["source"], "system");
  EXPECT_EQ(notices()[0]["device"], "Auriculares de prueba");
  // The server moves the players to the new default too, so the speakers' 1 kHz may be there
  // as well; the headphones' own 440 Hz is what only their monitor carries.
  const auto chunks = record(audio::AudioSource::System, 1000ms);
  ASSERT_FALSE(chunks.empty());
  const auto after = joined_samples(chunks);
  const double rate = chunks.front().sample_rate;
  // 700 Hz is a frequency where no tone plays. The headphones' 440 Hz must be 20 dB above it.
  EXPECT_GT(tone_power(after, 440, rate), 100 * tone_power(after, 700, rate));
  // Exactly one notice: the move produced no warning about a lost device before the info notice.
  EXPECT_EQ(notices().size(), 1u);
}

// What libpulse hands our query callbacks is copied into strings and lists there; when that
// runs out of memory on the sound server's thread, the query fails with a text and the next one
// works, instead of an exception unwinding into libpulse.
TEST_F(PulseCapture, AQueryWhoseAnswerCannotBeTakenInFailsAndTheNextWorks) {
  struct Case {
    const char* what;
    std::function<bool()> query;  // true when it answered
  };
  const Case cases[] = {
      {"the source list", [&] { return host->input_devices().has_value(); }},
      {"the default output", [&] { return host->default_output_device() != nullptr; }},
      {"the default input",
       [&] {
         auto device = host->default_input_device();
         return device && device->default_input_config().has_value();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Proves the query works before a failure is armed, so a false result below comes from the
    // failure alone.
    ASSERT_TRUE(c.query());  // connected, and the answer fits
    // Arms a failure on the sound server's thread. The same call with an empty name and zeros
    // disarms it.
    fail_allocations_on_thread("trelvik-pulse", 1, 1);
    const bool answered = c.query();
    // Read before disarming. Zero left means this query consumed the armed failure.
    const int left = allocation_failures_pending();
    fail_allocations_on_thread("", 0, 0);
    EXPECT_EQ(left, 0) << "no allocation failed in a callback";
    EXPECT_FALSE(answered);
    // A third call proves the host recovers without a reconnect from the test.
    EXPECT_TRUE(c.query());
  }
  // Repeats the list failure to check the text it reports, not only that it fails.
  fail_allocations_on_thread("trelvik-pulse", 1, 1);
  auto list = host->input_devices();
  fail_allocations_on_thread("", 0, 0);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "No pudimos leer la respuesta del servidor de sonido.");
}

TEST_F(PulseCapture, NoCallbackRunsOnceTheStreamIsDropped) {
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config);
  // The counters are shared pointers captured by value, so any callback that still ran after the
  // drop would touch live memory and show up in the counts.
  auto blocks = std::make_shared<std::atomic<int>>(0);
  auto errors = std::make_shared<std::atomic<int>>(0);
  auto stream = device->build_input_stream(
      *config, [blocks](const pa::InputData& data) { blocks->fetch_add(data.sample_count() > 0); },
      [errors](const std::string&) { ++*errors; });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (blocks->load() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_GE(blocks->load(), 5);
  // Destroys the stream. From here, neither counter may change.
  stream->reset();
  const int after_drop = blocks->load();
  ASSERT_TRUE(server->unload_module(mic_module));  // would be a stream error if it still listened
  // A 200 ms grace period lets any late callback or error appear before the counts are compared.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(blocks->load(), after_drop);
  EXPECT_EQ(errors->load(), 0);
}

// A stream dropped while it runs hands on what its source captured up to the drop before the
// drop returns: the samples that reached the callback cover the whole time from the first one
// to the drop, whatever the phase of the drop against the server's pieces. Without that the last
// piece on its way (and what waits to be joined) would be lost, the end of every recording.
TEST_F(PulseCapture, ADropHandsOnWhatWasCapturedUpToIt) {
  using Clock = std::chrono::steady_clock;
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config);
  const double rate = config->sample_rate;
  const std::size_t channels = config->channels;
  for (int drop = 0; drop < 5; ++drop) {
    struct Seen {
      std::mutex mutex;
      std::optional<Clock::time_point> first_at;
      std::size_t first_frames = 0;
      std::size_t frames = 0;
    };
    auto seen = std::make_shared<Seen>();
    auto stream = device->build_input_stream(
        *config,
        [seen, channels](const pa::InputData& data) {
          std::lock_guard lock(seen->mutex);
          // sample_count() counts interleaved samples, so it is divided by the channel count to
          // get frames. For example, 4410 stereo samples are 2205 frames.
          const std::size_t frames = data.sample_count() / channels;
          if (!seen->first_at) {
            seen->first_at = Clock::now();
            seen->first_frames = frames;
          }
          seen->frames += frames;
        },
        [](const std::string&) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(seen->mutex);
        if (seen->first_at) break;
      }
      std::this_thread::sleep_for(2ms);
    }
    // Drops at different phases against the server's 50 ms pieces.
    std::this_thread::sleep_for(300ms + drop * 13ms);
    const auto dropped_at = Clock::now();
    stream->reset();
    // Locked after the reset returns, so the totals read here are what the drop delivered.
    std::lock_guard lock(seen->mutex);
    ASSERT_TRUE(seen->first_at) << "drop " << drop;
    // The capture time of the first frame relative to the drop. If the first callback came 350 ms
    // before the drop with 2205 frames at 44100 Hz, this is -0.35 - 0.05 = -0.40, so covered must
    // be at least 0.395 s, about 17420 frames.
    const double first_captured = std::chrono::duration<double>(*seen->first_at - dropped_at).count() -
                                  static_cast<double>(seen->first_frames) / rate;
    const double covered = static_cast<double>(seen->frames) / rate;
    EXPECT_GE(covered, -first_captured - 0.005) << "drop " << drop;
  }
}

// The stream's handler allocates a chunk per block; when that fails on the sound server's
// thread, the block is lost and counted, and recording goes on.
TEST_F(PulseCapture, ABlockWhoseHandlerRunsOutOfMemoryIsDroppedAndCounted) {
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config);
  // Feeds the fixture's channel directly, with no thread to join.
  auto opened = audio::open_input_stream(*device, *config, audio::AudioSource::Microphone,
                                         channel.sender);
  ASSERT_TRUE(opened) << opened.error();
  // Confirms the audio is flowing before any failure is armed.
  ASSERT_FALSE(record(audio::AudioSource::Microphone, 100ms).empty());

  ::testing::internal::CaptureStderr();
  fail_allocations_on_thread("trelvik-pulse", 3, 1024);  // the block's samples, not the small bits
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Waits until all three armed failures are consumed, or for 5 s.
  while (allocation_failures_pending() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  const int left = allocation_failures_pending();
  fail_allocations_on_thread("", 0, 0);
  const auto after = record(audio::AudioSource::Microphone, 300ms);
  // The stream is dropped before stderr capture ends, so anything written up to and during the
  // drop is included in the comparison.
  opened->stream.reset();
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(left, 0);
  EXPECT_EQ(dominant_tone(after), 440);
  // Lost blocks do not mark the stream as failed.
  EXPECT_FALSE(opened->failed());
  EXPECT_EQ(errors, "[audio] se descartaron 3 bloques de audio que no se pudieron procesar\n");
}

TEST_F(PulseCapture, ABuildOnAVanishedDeviceFailsWithTheServersText) {
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  // The device object was fetched before the unload, so the open reaches a server that no longer
  // has the source.
  ASSERT_TRUE(server->unload_module(mic_module));
  auto opened = audio::open_input_stream(*device, {2, 44100, pa::SampleFormat::F32},
                                         audio::AudioSource::Microphone, channel.sender);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No pudimos abrir el dispositivo: No such entity");
}

TEST_F(PulseCapture, AStoppedServerGivesErrorsNotHangs) {
  start_microphone();
  auto system = audio::start_system_capture(host, channel.sender, stop, emitter, kQuick);
  ASSERT_TRUE(system);
  threads.push_back(std::move(*system));

  // Stopping the server makes both captures warn: one about the microphone, one about the system
  // output.
  server->stop();
  ASSERT_TRUE(wait_for_notices(2));
  std::vector<std::string> messages;
  for (const auto& n : notices()) messages.push_back(n["message"]);
  EXPECT_NE(std::ranges::find(messages, "Micrófono de prueba dejó de responder. Seguimos intentando "
                                        "con lo que haya conectado."),
            messages.end());
  EXPECT_NE(std::ranges::find(messages, "No encontramos la salida de audio del sistema."), messages.end());

  auto list = audio::enumerate_input_devices(*host);
  ASSERT_FALSE(list);
  // Compares only the prefix, because the part of the text that comes from the server can vary.
  EXPECT_TRUE(list.error().starts_with("No pudimos leer los micrófonos del equipo: ")) << list.error();

  // A fresh stop flag, since this call is expected to fail and start no thread.
  auto later = audio::start_microphone_capture(host, channel.sender, audio::make_stop_flag(),
                                               std::nullopt, emitter, kQuick);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "No encontramos ningún micrófono conectado.");
}

TEST_F(PulseCapture, AServerThatStopsAnsweringTimesOut) {
  ASSERT_TRUE(audio::enumerate_input_devices(*host));  // connected
  // SIGSTOP freezes the server without closing its socket, so the query below can only end by
  // timing out.
  ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
  const auto asked = std::chrono::steady_clock::now();
  auto list = audio::enumerate_input_devices(*host);
  const auto waited = std::chrono::steady_clock::now() - asked;
  // Resumed before the assertions, so a failure does not leave a frozen server for TearDown.
  kill(server->pid(), SIGCONT);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(),
            "No pudimos leer los micrófonos del equipo: El servidor de sonido no respondió a tiempo.");
  EXPECT_LT(waited, 10s);
}

}  // namespace
}  // namespace trelvik::testing
