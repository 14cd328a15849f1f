/*
 * Checks start_microphone_capture, which resolves the wished device and opens it on a thread that
 * feeds the fixture's channel. That thread then watches the stream until the stop flag rises: it
 * reopens after failures, follows the default when there is no wish, and moves to a wished device
 * once it appears. Start failures go back to the caller with no notice. Later losses produce
 * warning notices and recoveries produce info notices. The fixture keeps the thread so TearDown
 * can raise the flag and join; kFast shortens the watch and retry periods.
 */
#include <gtest/gtest.h>

#include "audio/microphone_capture.h"
#include "capture_fixture.h"
#include "util/thread_name.h"

namespace trelvik::testing {
namespace {

class MicrophoneCapture : public CaptureFixture {
 protected:
  // Joining here ensures no capture thread outlives the fixture's host, channel and notice
  // emitter.
  void TearDown() override { stop_and_join(); }

  // The thread is taken only from a successful start, so a failed start leaves an empty,
  // unjoinable thread.
  std::expected<audio::MicrophoneStart, std::string> start(std::optional<std::string> wanted,
                                                           audio::WatchdogTiming timing = kFast) {
    auto started = audio::start_microphone_capture(host, channel.sender, stop, std::move(wanted),
                                                   notices, timing);
    if (started) thread = std::move(started->thread);
    return started;
  }

  void stop_and_join() {
    // The flag is raised before joining, since the thread only ends after seeing it; join is
    // skipped when no start succeeded.
    stop->store(true);
    if (thread.joinable()) thread.join();
  }

  // Waits until chunks at `rate` arrive (the rate tells the simulated devices apart).
  bool receiving_at(std::uint32_t rate) {
    // Each poll drains the channel and checks only the newest chunk, so chunks from a previous
    // device are never mistaken for the current one.
    return eventually([&] {
      auto chunks = drain();
      return !chunks.empty() && chunks.back().sample_rate == rate &&
             chunks.back().source == audio::AudioSource::Microphone;
    });
  }

  static nlohmann::json mic_notice(std::optional<std::string> device, std::string message,
                                   std::string kind) {
    return notice("microphone", std::move(device), std::move(message), std::move(kind));
  }

  std::thread thread;
};

TEST_F(MicrophoneCapture, OpensTheWishedDeviceByKeyOrNameWithoutNotice) {
  host->add_device(mic("Predeterminado", "{default}", {1, 48000, pa::SampleFormat::F32}));
  host->add_device(mic("Micro USB", "{usb}", {2, 44100, pa::SampleFormat::I16}));
  for (std::string wanted : {"wasapi:{usb}", "Micro USB"}) {
    // A fresh flag is needed because the previous iteration's stop_and_join left the old one
    // raised.
    stop = audio::make_stop_flag();
    auto started = start(wanted);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->device_name, "Micro USB");
    EXPECT_TRUE(receiving_at(44100));
    stop_and_join();
  }
  // The pause gives the watchdog time to send a notice if it were going to, before the empty list
  // is checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(notice_list().empty());
}

TEST_F(MicrophoneCapture, WithoutAWishOpensTheDefaultOnItsNamedThread) {
  host->add_device(mic("Otro", "{other}"));
  const auto def = host->add_device(mic("Micro", "{mic}", {1, 16000, pa::SampleFormat::F32}));
  host->set_default_input(def);
  auto started = start(std::nullopt);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->device_name, "Micro");
  EXPECT_TRUE(receiving_at(16000));
  char name[32] = {};
  // Linux limits thread names to 16 bytes including the terminator, so only a prefix can be read
  // back.
  pthread_getname_np(thread.native_handle(), name, sizeof name);
  EXPECT_STREQ(name, "trelvik-microfo") << "the system keeps the first 15 bytes";
}

TEST_F(MicrophoneCapture, AnAbsentWishFallsBackToTheDefaultWithAWarning) {
  host->add_device(mic("Micro", "{mic}"));
  // The wish is absent, so the default opens. The start still succeeds, and the fallback is
  // reported as a warning that names the device used.
  auto started = start("wasapi:{unplugged}");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->device_name, "Micro");
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(notice_list(),
            std::vector{mic_notice("Micro",
                                   "No encontramos el micrófono que elegiste. Estamos grabando con Micro.",
                                   "warning")});
}

TEST_F(MicrophoneCapture, StartFailuresReachTheCallerWithoutNotices) {
  struct Case {
    const char* what;
    std::function<void(sim::SimulatedHost&)> setup;
    std::optional<std::string> wanted;
    std::string error;
  };
  const Case cases[] = {
      {"no microphone", [](sim::SimulatedHost&) {}, std::nullopt,
       "No encontramos ningún micrófono conectado."},
      {"wish not found and no default",
       [](sim::SimulatedHost& h) { h.add_device(speakers("Altavoces", "{out}")); }, "Micro",
       "No encontramos ningún micrófono conectado."},
      {"configuration unreadable",
       [](sim::SimulatedHost& h) {
         // The device's configuration is given as an error, so reading it fails before any stream
         // is built.
         h.add_device(sim::DeviceScript{"Micro", "{mic}", false, std::unexpected("sin acceso")});
       },
       std::nullopt, "No pudimos abrir el micrófono: sin acceso"},
      {"format refused",
       [](sim::SimulatedHost& h) { h.add_device(mic("Micro", "{mic}", {1, 48000, pa::SampleFormat::F64})); },
       std::nullopt, "Micro entrega un formato que no manejamos (f64)."},
      {"present wish fails to open: no fallback to the default",
       [](sim::SimulatedHost& h) {
         h.add_device(mic("Predeterminado", "{default}"));
         const auto usb = h.add_device(mic("USB", "{usb}"));
         // Only the wished USB device fails to build. The expected error shows the default is not
         // tried instead.
         h.fail_builds(usb, "ocupado");
       },
       "USB", "No pudimos abrir el dispositivo: ocupado"},
  };
  for (const auto& c : cases) {
    // Each case gets a new host. start() reads the fixture's host, so the new device set applies
    // to that call.
    host = sim::SimulatedHost::create();
    c.setup(*host);
    auto started = start(c.wanted);
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.error) << c.what;
  }
  EXPECT_TRUE(notice_list().empty());
  // Every failed start's thread has ended and released its sender.
  { auto gone = std::move(channel.sender); }
  // Disconnected after dropping the fixture's sender proves every failed start released its clone
  // and its thread ended.
  EXPECT_EQ(channel.receiver.recv_for(200ms).status, audio::RecvStatus::Disconnected);
}

TEST_F(MicrophoneCapture, AFailedStreamIsReportedThenReopenedASecondLater) {
  const auto m = host->add_device(mic("Micro", "{mic}"));
  ASSERT_TRUE(start(std::nullopt));
  const auto lost_at = std::chrono::steady_clock::now();
  // The error triggers a warning without a device, since nothing is recording. After at least one
  // retry period the stream is reopened with an info notice.
  host->raise_stream_error(m, "se desconectó");
  ASSERT_TRUE(wait_for_notices(2));
  EXPECT_GE(std::chrono::steady_clock::now() - lost_at, kFast.retry) << "reopen waits a retry period";
  EXPECT_EQ(notice_list(),
            (std::vector{mic_notice(std::nullopt,
                                    "Micro dejó de responder. Seguimos intentando con lo que haya conectado.",
                                    "warning"),
                         mic_notice("Micro", "Volvimos a grabar con Micro.", "info")}));
  // One live stream means the failed one was destroyed before its replacement was built.
  EXPECT_EQ(host->live_streams(m), 1u) << "the failed stream was dropped";
}

TEST_F(MicrophoneCapture, WithNothingToOpenItRetriesSilentlyUntilADeviceReturns) {
  const auto m = host->add_device(mic("Micro", "{mic}"));
  ASSERT_TRUE(start(std::nullopt));
  // The first notice is the loss warning. After that, the retries below must stay silent.
  host->unplug(m);
  ASSERT_TRUE(wait_for_notices(1));
  const auto attempts = host->build_attempts(m);
  host->set_default_input(std::nullopt);
  host->set_default_input(m);
  // Unplugged: the default device is absent, so every retry ends at "no microphone".
  std::this_thread::sleep_for(kFast.retry * 5);
  EXPECT_EQ(notice_list().size(), 1u) << "failed retries send no notice";
  // An unchanged build count shows retries stop at finding no microphone and never try to build a
  // stream.
  EXPECT_EQ(host->build_attempts(m), attempts);
  host->replug(m);
  ASSERT_TRUE(wait_for_notices(2));
  EXPECT_EQ(notice_list()[1], mic_notice("Micro", "Volvimos a grabar con Micro.", "info"));
  EXPECT_TRUE(receiving_at(48000));
}

TEST_F(MicrophoneCapture, FailedReopensAreRetriedOnceARetryPeriodWithoutNotices) {
  const auto m = host->add_device(mic("Micro", "{mic}"));
  ASSERT_TRUE(start(std::nullopt));
  host->fail_builds(m, "ocupado");
  host->raise_stream_error(m, "error");
  ASSERT_TRUE(wait_for_notices(1));
  const auto before = host->build_attempts(m);
  // 6.5 retry periods allow roughly six attempts. At least 2 proves retrying continues, and at
  // most 7 bounds it to about one per period.
  std::this_thread::sleep_for(kFast.retry * 6 + kFast.retry / 2);
  const auto retries = host->build_attempts(m) - before;
  EXPECT_GE(retries, 2u) << "it keeps retrying";
  EXPECT_LE(retries, 7u) << "at most one attempt per retry period";
  EXPECT_EQ(notice_list().size(), 1u);
  host->fail_builds(m, std::nullopt);
  ASSERT_TRUE(wait_for_notices(2));
  EXPECT_EQ(notice_list()[1]["message"], "Volvimos a grabar con Micro.");
}

// Without a wish, a change of default is followed: the stream moves to B, an info notice names it,
// and chunks switch to B's 22050 Hz rate.
TEST_F(MicrophoneCapture, FollowsTheDefaultDeviceWithoutAWish) {
  host->add_device(mic("Micro A", "{a}", {1, 48000, pa::SampleFormat::F32}));
  const auto b = host->add_device(mic("Micro B", "{b}", {1, 22050, pa::SampleFormat::F32}));
  ASSERT_TRUE(start(std::nullopt));
  host->set_default_input(b);
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(notice_list(), std::vector{mic_notice("Micro B", "Ahora se graba con Micro B.", "info")});
  EXPECT_TRUE(receiving_at(22050));
  EXPECT_EQ(host->live_streams(0), 0u) << "the old device was released";
}

TEST_F(MicrophoneCapture, MovesToTheWishedDeviceOnceItIsPluggedIn) {
  host->add_device(mic("Micro", "{mic}"));
  const auto usb = host->add_device(mic("USB", "{usb}", {1, 32000, pa::SampleFormat::I16}));
  host->unplug(usb);
  // USB is unplugged at start, so capture falls back to the default with a warning. The wish is
  // kept, and replugging USB moves capture there with an info notice.
  ASSERT_TRUE(start("wasapi:{usb}"));
  ASSERT_TRUE(wait_for_notices(1));
  host->replug(usb);
  ASSERT_TRUE(wait_for_notices(2));
  EXPECT_EQ(notice_list()[1], mic_notice("USB", "Ahora se graba con USB.", "info"));
  EXPECT_TRUE(receiving_at(32000));
}

// A wish that matches no device still records on the default. Later default changes are ignored,
// so the stream stays on A and B is never opened.
TEST_F(MicrophoneCapture, AWishMatchingNothingIgnoresDefaultChanges) {
  host->add_device(mic("Micro A", "{a}"));
  const auto b = host->add_device(mic("Micro B", "{b}"));
  ASSERT_TRUE(start("nada"));
  ASSERT_TRUE(wait_for_notices(1));  // the fallback warning
  host->set_default_input(b);
  std::this_thread::sleep_for(kFast.retry * 4);
  EXPECT_EQ(notice_list().size(), 1u);
  EXPECT_EQ(host->live_streams(0), 1u);
  EXPECT_EQ(host->live_streams(b), 0u);
}

TEST_F(MicrophoneCapture, ASwitchThatFailsToOpenWarnsAndKeepsTryingTheSameDevice) {
  const auto def = host->add_device(mic("Micro", "{mic}"));
  const auto usb = host->add_device(mic("USB", "{usb}"));
  host->unplug(usb);
  ASSERT_TRUE(start("USB"));
  ASSERT_TRUE(wait_for_notices(1));
  host->fail_builds(usb, "ocupado");
  host->replug(usb);
  ASSERT_TRUE(wait_for_notices(2));
  // The failed switch warns without a device name. The default stream was already released, so
  // nothing is recording while the USB device keeps failing.
  EXPECT_EQ(notice_list()[1], mic_notice(std::nullopt, "No pudimos abrir el dispositivo: ocupado", "warning"));
  const auto default_builds = host->build_attempts(def);
  std::this_thread::sleep_for(kFast.retry * 4);
  EXPECT_EQ(notice_list().size(), 2u) << "the retries are silent";
  // Silent retries target USB alone; the default gets no new build attempts and stays closed.
  EXPECT_EQ(host->build_attempts(def), default_builds) << "the default device is not taken instead";
  EXPECT_EQ(host->live_streams(def), 0u);
  host->fail_builds(usb, std::nullopt);
  ASSERT_TRUE(wait_for_notices(3));
  EXPECT_EQ(notice_list()[2], mic_notice("USB", "Volvimos a grabar con USB.", "info"));
}

TEST_F(MicrophoneCapture, EndsWithinAboutOnePassOfTheStopFlag) {
  const auto m = host->add_device(mic("Micro", "{mic}"));
  // Production timing: after the loss the thread would wait a full retry period, so a quick join
  // proves the stop flag is checked while waiting.
  ASSERT_TRUE(start(std::nullopt, audio::WatchdogTiming{}));  // production timing
  host->unplug(m);
  ASSERT_TRUE(wait_for_notices(1));  // now without stream, waiting a whole second to retry
  const auto raised = std::chrono::steady_clock::now();
  stop_and_join();
  EXPECT_LT(std::chrono::steady_clock::now() - raised, 600ms) << "does not wait for the retry";
  EXPECT_EQ(host->live_streams(m), 0u);
  { auto gone = std::move(channel.sender); }
  drain();
  // Disconnected after dropping the fixture's sender proves the joined thread released its clone
  // and its stream.
  EXPECT_EQ(channel.receiver.recv_for(100ms).status, audio::RecvStatus::Disconnected);
}

}  // namespace
}  // namespace trelvik::testing
