/*
 * Drives start_system_capture against the simulated host. It records what the default output plays
 * and returns start errors without a thread. It rebuilds its stream after stream errors, outages
 * and default-output changes, and it stops promptly. The fixture's start passes the host, the
 * channel sender, the stop flag and the notice emitter, and keeps the thread it gets back;
 * TearDown raises stop and joins. Tests read chunks with next_chunk and notices with
 * wait_for_notices and notice_list. They compare tone power in the joined samples to tell which
 * device was captured.
 */
#include <gtest/gtest.h>

#include "audio/system_capture.h"
#include "capture_fixture.h"
#include "tone_analysis.h"

namespace trelvik::testing {
namespace {

class SystemCapture : public CaptureFixture {
 protected:
  // Joining here keeps the capture thread from running on past the end of the test.
  void TearDown() override { stop_and_join(); }

  // Tests use the fast watchdog timing unless they pass their own. On failure the thread member is
  // left untouched, so a failed start leaves nothing to join.
  std::expected<void, std::string> start(audio::WatchdogTiming timing = kFast) {
    auto started = audio::start_system_capture(host, channel.sender, stop, notices, timing);
    if (!started) return std::unexpected(started.error());
    thread = std::move(*started);
    return {};
  }

  // The flag is set before the join so the capture loop can see it and return. The joinable check
  // makes a second call, in TearDown after a test that already stopped, do nothing more.
  void stop_and_join() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }

  // Builds the notice expected from this capture, whose source is always "system".
  static nlohmann::json system_notice(std::optional<std::string> device, std::string message,
                                      std::string kind) {
    return notice("system", std::move(device), std::move(message), std::move(kind));
  }

  std::thread thread;
};

TEST_F(SystemCapture, RecordsWhatTheDefaultOutputPlays) {
  host->add_device(mic("Micro", "{mic}"));
  // The speakers run at 2 channels and 44100 Hz, and chunks must report that same rate.
  host->add_device(speakers("Altavoces", "{out}", {2, 44100, pa::SampleFormat::F32}));
  ASSERT_TRUE(start());
  std::vector<audio::AudioChunk> chunks;
  while (chunks.size() < 30) {
    auto c = next_chunk();
    ASSERT_TRUE(c);
    chunks.push_back(std::move(*c));
  }
  EXPECT_EQ(chunks[0].source, audio::AudioSource::System);
  EXPECT_EQ(chunks[0].sample_rate, 44100u);
  const auto samples = joined_samples(chunks);
  // A factor of 100 between the two tones checks which tone dominates without depending on exact
  // levels. Another test gives 440 Hz to the headphones.
  EXPECT_GT(tone_power(samples, 1000, 44100), 100 * tone_power(samples, 440, 44100));
  // Linux caps thread names at 16 bytes including the terminator. "trelvik-audio-s" is exactly 15
  // characters, so the whole name fits.
  char name[32] = {};
  pthread_getname_np(thread.native_handle(), name, sizeof name);
  EXPECT_STREQ(name, "trelvik-audio-s");
}

TEST_F(SystemCapture, StartFailuresAreReturnedWithoutAThread) {
  struct Case {
    const char* what;
    std::function<void(sim::SimulatedHost&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"no output device", [](sim::SimulatedHost& h) { h.add_device(mic("Micro", "{mic}")); },
       "No encontramos la salida de audio del sistema."},
      {"configuration unreadable",
       [](sim::SimulatedHost& h) {
         // The script marks an output device whose configuration cannot be read, so the start
         // fails with that reason appended to the message.
         h.add_device(sim::DeviceScript{"Altavoces", "{out}", true, std::unexpected("sin formato")});
       },
       "No pudimos leer el formato de la salida de audio: sin formato"},
      {"format refused",
       [](sim::SimulatedHost& h) {
         // A 24-bit integer format is refused, and the error names the format as "i24".
         h.add_device(speakers("Altavoces", "{out}", {2, 48000, pa::SampleFormat::I24}));
       },
       "Altavoces entrega un formato que no manejamos (i24)."},
      {"start refused",
       [](sim::SimulatedHost& h) { h.fail_starts(h.add_device(speakers("Altavoces", "{out}")), "no"); },
       "No pudimos empezar a grabar Altavoces: no"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh host, so the devices and failures of one case do not leak into the
    // next.
    host = sim::SimulatedHost::create();
    c.setup(*host);
    auto started = start();
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.error) << c.what;
    // A failed start must hand back no thread at all.
    EXPECT_FALSE(thread.joinable());
  }
  { auto gone = std::move(channel.sender); }
  EXPECT_EQ(channel.receiver.recv_for(100ms).status, audio::RecvStatus::Disconnected);
  // Failed starts report only through their return value and emit no notice.
  EXPECT_TRUE(notice_list().empty());
}

TEST_F(SystemCapture, AStreamErrorIsRebuiltAtOnceWithOneInfo) {
  const auto out = host->add_device(speakers("Altavoces", "{out}"));
  ASSERT_TRUE(start(audio::WatchdogTiming{5ms, 10s}));  // a retry would never come in time
  // The stream error alone must trigger the rebuild, since the 10 s retry cannot fire in time.
  host->raise_stream_error(out, "se reinició el servicio");
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(notice_list(),
            std::vector{system_notice("Altavoces",
                                      "Rehicimos la captura del audio de la reunión por Altavoces.", "info")});
  // One live stream after two builds means the first stream was dropped when it was replaced.
  EXPECT_EQ(host->live_streams(out), 1u);
  EXPECT_EQ(host->build_attempts(out), 2u);
}

TEST_F(SystemCapture, EachOutageWarnsOnceThenRetriesSilentlyUntilItComesBack) {
  const auto out = host->add_device(speakers("Altavoces", "{out}"));
  const auto other = host->add_device(speakers("Auriculares", "{hp}"));
  ASSERT_TRUE(start());

  host->unplug(out);  // the stream errors and the default output is gone
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(notice_list()[0],
            system_notice(std::nullopt, "No encontramos la salida de audio del sistema.", "warning"));
  // Four retry periods let several retries fail. The notice count must stay at 1 throughout.
  std::this_thread::sleep_for(kFast.retry * 4);
  EXPECT_EQ(notice_list().size(), 1u) << "failed retries are silent";
  // With a default output to find, the next retry succeeds and sends an info notice naming the
  // device.
  host->set_default_output(other);
  ASSERT_TRUE(wait_for_notices(2));
  EXPECT_EQ(notice_list()[1],
            system_notice("Auriculares",
                          "Volvimos a capturar el audio de la reunión por Auriculares.", "info"));

  host->fail_builds(other, "ocupado");  // a second outage, this time the open itself fails
  host->raise_stream_error(other, "error");
  // A failed open warns without naming a device, and the build error is appended to the message.
  ASSERT_TRUE(wait_for_notices(3));
  EXPECT_EQ(notice_list()[2],
            system_notice(std::nullopt, "No pudimos abrir el dispositivo: ocupado", "warning"));
  // Clearing the failure lets a retry succeed. The total of 4 notices shows that the failed
  // retries in between said nothing.
  host->fail_builds(other, std::nullopt);
  ASSERT_TRUE(wait_for_notices(4));
  EXPECT_EQ(notice_list()[3]["message"], "Volvimos a capturar el audio de la reunión por Auriculares.");
  EXPECT_EQ(notice_list().size(), 4u);
}

// Headphones plugged in: the players move to them and the old output's monitor goes silent.
TEST_F(SystemCapture, FollowsTheDefaultOutputWhenItChanges) {
  const auto out = host->add_device(speakers("Altavoces", "{out}"));
  auto headphones = speakers("Auriculares", "{hp}");
  // The headphones carry a different tone from the speakers, so the samples show which device is
  // being captured.
  headphones.signal = sim::tone(440);
  const auto other = host->add_device(headphones);
  ASSERT_TRUE(start(audio::WatchdogTiming{5ms, 10s}));  // no retry comes in the meantime
  host->set_default_output(other);
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(notice_list(),
            std::vector{system_notice("Auriculares",
                                      "Volvimos a capturar el audio de la reunión por Auriculares.",
                                      "info")});
  // The old output's stream is dropped rather than left running beside the new one.
  EXPECT_EQ(host->live_streams(out), 0u);
  EXPECT_EQ(host->live_streams(other), 1u);
  // Draining discards chunks queued before the switch, so only the new device's samples are
  // analysed.
  drain();
  std::vector<audio::AudioChunk> after;
  while (after.size() < 20) {
    auto c = next_chunk();
    ASSERT_TRUE(c);
    after.push_back(std::move(*c));
  }
  const auto samples = joined_samples(after);
  EXPECT_GT(tone_power(samples, 440, 48000), 100 * tone_power(samples, 1000, 48000));

  // A change that leaves the default output where it is moves nothing.
  host->set_default_output(other);
  // Neither call moves the default output. The build count staying at 1 and no new notice show
  // that a default change elsewhere does not rebuild the capture.
  host->set_default_input(std::nullopt);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(host->build_attempts(other), 1u);
  EXPECT_EQ(notice_list().size(), 1u);
}

// The new default output can't be opened: one warning, then the usual silent retries.
TEST_F(SystemCapture, ADefaultOutputThatFailsToOpenWarnsAndIsRetried) {
  const auto out = host->add_device(speakers("Altavoces", "{out}"));
  const auto other = host->add_device(speakers("Auriculares", "{hp}"));
  ASSERT_TRUE(start());
  // The failure is set before the switch, so the very first open of the new default fails.
  host->fail_builds(other, "ocupado");
  host->set_default_output(other);
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(notice_list()[0],
            system_notice(std::nullopt, "No pudimos abrir el dispositivo: ocupado", "warning"));
  // The old stream is already dropped even though its replacement could not be opened.
  EXPECT_EQ(host->live_streams(out), 0u);
  host->fail_builds(other, std::nullopt);
  ASSERT_TRUE(wait_for_notices(2));
  EXPECT_EQ(notice_list()[1]["message"], "Volvimos a capturar el audio de la reunión por Auriculares.");
  EXPECT_EQ(host->live_streams(other), 1u);
}

TEST_F(SystemCapture, StopRightAfterTheStartEndsTheThreadAndDropsTheStream) {
  const auto out = host->add_device(speakers("Altavoces", "{out}"));
  // Stopping must be prompt even with production timing, where the watchdog waits far longer
  // between checks.
  ASSERT_TRUE(start(audio::WatchdogTiming{}));  // production timing
  const auto raised = std::chrono::steady_clock::now();
  stop_and_join();
  // The 600 ms bound covers raising the flag, the thread's exit and the join together.
  EXPECT_LT(std::chrono::steady_clock::now() - raised, 600ms);
  EXPECT_EQ(host->live_streams(out), 0u);
}

}  // namespace
}  // namespace trelvik::testing
