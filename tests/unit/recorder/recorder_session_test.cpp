/*
 * Tests a recording session from start to stop on the simulated host. start_session opens the
 * microphone, and optionally system or chosen-application audio, and creates <id>.json and
 * <id>.mp3 in the recordings folder. stop_session ends the capture, writes the final metadata and
 * answers with duration and size, or with one of the recorder's error messages. The tests also
 * cover refusals, capture failures that become warnings, and a window lookup done outside the
 * recorder lock. Further cases cover write and mixer failures, faults that poison the state for
 * good, and the JSON form of the replies and ids.
 */
#include "audio/recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <future>
#include <latch>
#include <stdexcept>

#include "unit/recorder/recorder_fixture.h"

namespace trelvik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Builds start options with system audio on or off and an optional application window id.
audio::StartOptions options(bool system_audio, std::optional<std::string> window = std::nullopt) {
  audio::StartOptions out;
  out.include_system_audio = system_audio;
  out.application_window = std::move(window);
  return out;
}

// Reads the metadata JSON that meta_path names for a recording id.
nlohmann::json meta_of(const std::filesystem::path& folder, const std::string& id) {
  return nlohmann::json::parse(read_text(audio::meta_path(folder, id)));
}

using RecorderSession = RecorderFixture;

TEST_F(RecorderSession, RecordsAndStopsWithFinalMetadata) {
  auto started = start(options(true));
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->system_audio);
  EXPECT_EQ(started->microphone, "Micrófono USB");
  EXPECT_EQ(started->warning, std::nullopt);
  // Both files exist as soon as the start returns, before any stop.
  EXPECT_THAT(files(), ElementsAre(started->id + ".json", started->id + ".mp3"));
  auto first = meta_of(recordings(), started->id);
  EXPECT_EQ(first["finished"], false);
  // Until the stop, the metadata says unfinished and zero seconds.
  EXPECT_EQ(first["seconds"], 0.0);
  EXPECT_EQ(first["systemAudio"], true);
  EXPECT_TRUE(audio::session_active(state));
  EXPECT_EQ(audio::current_recording_id(state), started->id);

  // 1.2 seconds of recording leave room for the check that more than half a second was kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto stopped = audio::stop_session(state, app);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->id, started->id);
  EXPECT_GT(stopped->seconds, 0.5);
  EXPECT_EQ(stopped->trimmed_seconds, 0.0);
  // The reply's byte count is the size of the mp3 on disk.
  EXPECT_EQ(stopped->bytes, std::filesystem::file_size(audio::mp3_path(recordings(), started->id)));
  auto last = meta_of(recordings(), started->id);
  EXPECT_EQ(last["finished"], true);
  EXPECT_EQ(last["seconds"], stopped->seconds);
  // The stop rewrites the metadata but keeps its start time.
  EXPECT_EQ(last["startedAtMs"], first["startedAtMs"]);
  // The size is reported in the reply only, never written to the metadata.
  EXPECT_FALSE(last.contains("bytes"));
  EXPECT_FALSE(audio::session_active(state));
  // Both capture streams are closed by the time the stop returns.
  EXPECT_EQ(host->live_streams(microphone), 0u);
  EXPECT_EQ(host->live_streams(speakers), 0u);

  // The session is gone: a second stop has nothing to stop.
  EXPECT_EQ(audio::stop_session(state, app).error(), audio::kNotRecording);
}

TEST_F(RecorderSession, SecondStartIsRefusedAndTouchesNothing) {
  auto running = start();
  ASSERT_TRUE(running) << running.error();
  const auto before = files();

  auto second = start(options(true));
  // A refused start creates no file and keeps the running recording's id.
  EXPECT_EQ(second.error(), audio::kAlreadyRecording);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(audio::current_recording_id(state), running->id);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stopped = audio::stop_session(state, app);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->id, running->id);
  // The refused start took no counter value: the next id follows the running one directly.
  auto next = start();
  ASSERT_TRUE(next) << next.error();
  // The counter is the hexadecimal part of an id after the dash.
  const auto counter = [](const std::string& id) {
    return std::stoull(id.substr(id.find('-') + 1), nullptr, 16);
  };
  EXPECT_EQ(counter(next->id), counter(running->id) + 1);
}

TEST_F(RecorderSession, MicrophoneFailureLeavesNoFile) {
  host->unplug(microphone);
  auto started = start(options(true));
  // Without a microphone, the start fails before any file exists and leaves the output device
  // closed.
  EXPECT_EQ(started.error(), "No encontramos ningún micrófono conectado.");
  EXPECT_THAT(files(), IsEmpty());
  EXPECT_FALSE(audio::session_active(state));
  EXPECT_EQ(host->live_streams(speakers), 0u);
}

TEST_F(RecorderSession, SystemCaptureFailureBecomesTheWarning) {
  // A missing output device costs only the system audio: the start succeeds and the reason comes
  // back as its warning.
  host->unplug(speakers);
  auto started = start(options(true));
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(started->system_audio);
  EXPECT_EQ(started->warning, "No encontramos la salida de audio del sistema.");
  EXPECT_EQ(meta_of(recordings(), started->id)["systemAudio"], false);
  // Reply keys come in this fixed order: id, systemAudio, microphone, warning.
  EXPECT_EQ(audio::to_json(*started),
            R"({"id":")" + started->id +
                R"(","systemAudio":false,"microphone":"Micrófono USB","warning":"No encontramos la salida de audio del sistema."})");
}

TEST_F(RecorderSession, ApplicationWindowIsIgnoredWithoutSystemAudio) {
  std::atomic<int> application_starts = 0;
  // Both fakes count their calls, so any attempt at application capture would show up.
  starters.find_window = [&](const std::string&) -> std::expected<audio::ChosenWindow, std::string> {
    ++application_starts;
    return std::unexpected(std::string("no"));
  };
  starters.application = [&](audio::ChunkSender, audio::StopFlag, audio::NoticeEmitterPtr,
                             audio::ChosenWindow) -> std::expected<std::thread, std::string> {
    ++application_starts;
    return std::unexpected(std::string("no"));
  };
  auto started = start(options(false, "1a2b"));
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(started->system_audio);
  EXPECT_EQ(started->warning, std::nullopt);
  // With system audio off, the window id is not even looked up.
  EXPECT_EQ(application_starts, 0);
  EXPECT_EQ(host->live_streams(speakers), 0u);
  EXPECT_EQ(meta_of(recordings(), started->id)["systemAudio"], false);
}

TEST_F(RecorderSession, ApplicationWindowReplacesSystemAudio) {
  std::string looked_up;
  audio::ChosenWindow asked;
  starters.find_window = [&](const std::string& id) -> std::expected<audio::ChosenWindow, std::string> {
    looked_up = id;
    // The lookup's answer is handed on whole to the application starter.
    return audio::ChosenWindow{id, 4242, "Reunión"};
  };
  starters.application = [&](audio::ChunkSender, audio::StopFlag, audio::NoticeEmitterPtr,
                             audio::ChosenWindow window) -> std::expected<std::thread, std::string> {
    asked = std::move(window);
    // The starter's error becomes the start's warning; the start itself still succeeds.
    return std::unexpected(std::string("No pudimos iniciar el audio de la aplicación: E_FAKE"));
  };
  auto started = start(options(true, "1a2b"));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(looked_up, "1a2b");
  EXPECT_EQ(asked.id, "1a2b");
  EXPECT_EQ(asked.pid, 4242u);
  EXPECT_EQ(asked.title, "Reunión");
  EXPECT_FALSE(started->system_audio);
  EXPECT_EQ(started->warning, "No pudimos iniciar el audio de la aplicación: E_FAKE");
  // The application capture takes the place of the output device, which stays closed even though
  // that capture failed.
  EXPECT_EQ(host->live_streams(speakers), 0u);
}

TEST_F(RecorderSession, AWindowThatIsNotFoundBecomesTheWarningWithoutACaptureStart) {
  std::atomic<int> application_starts = 0;
  starters.find_window = [](const std::string&) -> std::expected<audio::ChosenWindow, std::string> {
    return std::unexpected(std::string(
        "La aplicación elegida ya no está abierta. Actualiza la lista y vuelve a elegirla."));
  };
  starters.application = [&](audio::ChunkSender, audio::StopFlag, audio::NoticeEmitterPtr,
                             audio::ChosenWindow) -> std::expected<std::thread, std::string> {
    ++application_starts;
    return std::unexpected(std::string("no"));
  };
  auto started = start(options(true, "1a2b"));
  ASSERT_TRUE(started) << started.error();
  // A failed lookup ends before the application starter is called.
  EXPECT_EQ(application_starts, 0);
  EXPECT_FALSE(started->system_audio);
  EXPECT_EQ(started->warning,
            "La aplicación elegida ya no está abierta. Actualiza la lista y vuelve a elegirla.");
}

// A window system that takes its time (or has stalled) answers the lookup outside the recorder
// lock: the other recording commands are answered meanwhile.
TEST_F(RecorderSession, TheChosenWindowIsLookedUpWithoutTheRecorderLock) {
  // lookup_entered tells the test that the lookup is running; release_lookup holds the lookup
  // there until the test lets it go.
  std::promise<void> lookup_entered;
  std::promise<void> release_lookup;
  auto released = release_lookup.get_future().share();
  starters.find_window = [&](const std::string& id) -> std::expected<audio::ChosenWindow, std::string> {
    lookup_entered.set_value();
    released.wait();
    return audio::ChosenWindow{id, 4242, "Reunión"};
  };
  starters.application = [](audio::ChunkSender, audio::StopFlag, audio::NoticeEmitterPtr,
                            audio::ChosenWindow) -> std::expected<std::thread, std::string> {
    return std::unexpected(std::string("no"));
  };
  // The start runs on its own thread and blocks inside the lookup.
  auto starting = std::async(std::launch::async, [&] { return start(options(true, "1a2b")); });
  lookup_entered.get_future().wait();

  auto answered = std::async(std::launch::async, [&] {
    // Both commands must answer while the lookup is still held.
    return std::pair(audio::session_active(state), audio::stop_session(state, app));
  });
  const bool in_time = answered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Released before the assertion, so a failure does not leave the starting thread waiting forever
  // when its future is destroyed.
  release_lookup.set_value();
  ASSERT_TRUE(in_time) << "a command waited on the lock while the window was looked up";
  auto [active, stopped] = answered.get();
  EXPECT_FALSE(active);
  // The start has not installed its session yet, so the stop finds nothing to stop.
  EXPECT_EQ(stopped.error(), "No hay ninguna grabación en curso.");

  auto started = starting.get();
  ASSERT_TRUE(started) << started.error();
  // Only after the lookup does the start go on, with the application starter's error as its
  // warning.
  EXPECT_EQ(started->warning, "no");
  EXPECT_TRUE(audio::session_active(state));
}

TEST_F(RecorderSession, EmptyRecordingIsRemovedWithItsMessage) {
  // A microphone that delivers nothing: the encoder never gets a sample.
  host->set_signal(microphone, platform::audio::simulated::silence());
  // A microphone starter whose thread only waits for the stop flag and sends nothing; the thread
  // keeps its own copy of the flag.
  starters.microphone = [](audio::ChunkSender, audio::StopFlag stop, std::optional<std::string>,
                           audio::NoticeEmitterPtr)
      -> std::expected<audio::MicrophoneStart, std::string> {
    return audio::MicrophoneStart{std::thread([stop] {
                                    while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                  }),
                                  "Micrófono mudo"};
  };
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  auto stopped = audio::stop_session(state, app);
  // An empty recording is answered with kEmptyRecording, and both its files are removed.
  EXPECT_EQ(stopped.error(), audio::kEmptyRecording);
  EXPECT_THAT(files(), IsEmpty());
  EXPECT_FALSE(audio::session_active(state));
}

TEST_F(RecorderSession, AStopThatCannotFindItsFileSaysSoInsteadOfCallingItEmpty) {
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  const auto mp3 = audio::mp3_path(recordings(), started->id);
  // Waits until the writer has put audio in the mp3, so the stop has something it ought to find.
  ASSERT_TRUE(eventually([&] {
    std::error_code ignored;
    return std::filesystem::file_size(mp3, ignored) > 0;
  }));
  // The folder moves away while the writer still holds the file.
  const auto moved = data.path() / "moved";
  // The rename carries the open file with it, so the writer goes on writing to the moved file.
  std::filesystem::rename(recordings(), moved);

  auto stopped = audio::stop_session(state, app);
  ASSERT_FALSE(stopped);
  // The stop reports the file it could not read, with the operating system's message, instead of
  // calling the recording empty.
  EXPECT_EQ(stopped.error(),
            "No pudimos leer el archivo de la grabación: No existe el fichero o el directorio "
            "(os error 2)");
  // The audio is where the folder went, finished; the folder the stop found anew holds nothing
  // of it.
  EXPECT_GT(std::filesystem::file_size(moved / (started->id + ".mp3")), 0u);
  EXPECT_THAT(files(), IsEmpty());
  EXPECT_FALSE(audio::session_active(state));
}

// Files of this process may not grow beyond `bytes` while it lives; writes past it fail with
// EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignoring SIGXFSZ turns a write past the limit into an EFBIG failure instead of ending the
    // process.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST_F(RecorderSession, StopAnswersTheMixerFailureAndKeepsTheFiles) {
  // Half of the encoder's first buffer fits on "disk": its write fails about a second in.
  FileSizeLimit limit(4096);
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  // The mixer's write failure is announced as a recording-failed event.
  ASSERT_TRUE(eventually([&] { return !app->payloads("recording-failed").empty(); }));
  const auto failure = nlohmann::json::parse(app->payloads("recording-failed").front());
  const std::string message = failure["message"];
  EXPECT_THAT(message, StartsWith("No se pudo "));
  // The failed recording stays the running one until the page stops it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(audio::session_active(state));

  auto stopped = audio::stop_session(state, app);
  // The stop answers with the same message the event carried.
  EXPECT_EQ(stopped.error(), message);
  EXPECT_THAT(files(), ElementsAre(started->id + ".json", started->id + ".mp3"));
  // Both files stay, and the metadata stays unfinished.
  EXPECT_EQ(meta_of(recordings(), started->id)["finished"], false);
  EXPECT_FALSE(audio::session_active(state));
  // The failure is announced once, and the stop does not announce it again.
  EXPECT_EQ(app->payloads("recording-failed").size(), 1u);
}

TEST_F(RecorderSession, MixerFaultIsAnsweredNotThrown) {
  audio::MixerRunner faulting = [](audio::AppHandlePtr, audio::ChunkReceiver, audio::Mp3Writer,
                                   std::filesystem::path, audio::RecordingMeta, audio::StopFlag,
                                   bool) -> std::expected<audio::MixerResult, std::string> {
    // A mixer that throws instead of returning an error.
    throw std::runtime_error("boom");
  };
  auto started = start({}, faulting);
  ASSERT_TRUE(started) << started.error();
  // The exception is caught and answered as kMixerFaulted; the files stay.
  EXPECT_EQ(audio::stop_session(state, app).error(), audio::kMixerFaulted);
  EXPECT_THAT(files(), ElementsAre(started->id + ".json", started->id + ".mp3"));
  // A fault of the thread is no fault of the state: the next recording starts.
  auto next = start();
  EXPECT_TRUE(next) << next.error();
}

TEST_F(RecorderSession, IsIdleWhileTheStopIsStillJoining) {
  // release holds the capture thread after it has seen the stop flag, standing in for a slow
  // device.
  std::latch release(1);
  std::atomic<bool> capture_saw_stop = false;
  starters.microphone = [&](audio::ChunkSender sender, audio::StopFlag stop,
                            std::optional<std::string>, audio::NoticeEmitterPtr)
      -> std::expected<audio::MicrophoneStart, std::string> {
    return audio::MicrophoneStart{std::thread([&, sender, stop] {
                                    while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                    capture_saw_stop = true;
                                    release.wait();  // a slow device release
                                  }),
                                  "Micrófono lento"};
  };
  auto started = start();
  ASSERT_TRUE(started) << started.error();

  // Written by the stopper thread and read only after the join.
  std::expected<audio::StopRecordingReply, std::string> stopped;
  std::thread stopper([&] { stopped = audio::stop_session(state, app); });
  ASSERT_TRUE(eventually([&] { return capture_saw_stop.load(); }));
  // While the stop still waits on the capture thread, the state already reads as idle with no
  // current id.
  EXPECT_FALSE(audio::session_active(state));
  EXPECT_EQ(audio::current_recording_id(state), std::nullopt);
  // Releasing the capture thread lets the stop finish its join.
  release.count_down();
  stopper.join();
  // Nothing reached the encoder, so the stop answers as for any empty recording.
  EXPECT_EQ(stopped.error(), audio::kEmptyRecording);
}

TEST_F(RecorderSession, FaultInsideTheLockPoisonsTheStateForGood) {
  starters.microphone = [](audio::ChunkSender, audio::StopFlag, std::optional<std::string>,
                           audio::NoticeEmitterPtr)
      -> std::expected<audio::MicrophoneStart, std::string> {
    // A microphone starter that throws instead of returning.
    throw std::runtime_error("device driver fault");
  };
  EXPECT_EQ(start().error(), audio::kPoisonedAtStart);
  EXPECT_THAT(files(), IsEmpty());  // the half-built recording is taken apart

  starters = audio::capture_starters_on(host, kFastTiming);  // a healthy device again
  // Two rounds show that the poisoned state gives the same answers each time to starts and stops
  // alike, even with healthy starters.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(start().error(), audio::kPoisonedAtStart);
    EXPECT_EQ(audio::stop_session(state, app).error(), audio::kPoisonedAtStop);
    EXPECT_FALSE(audio::session_active(state));
    EXPECT_EQ(audio::current_recording_id(state), std::nullopt);
  }
  EXPECT_THAT(files(), IsEmpty());
}

TEST_F(RecorderSession, FaultAfterTheMicrophoneStartedJoinsItsThread) {
  // The system starter throws only after the microphone has already started.
  starters.system = [](audio::ChunkSender, audio::StopFlag, audio::NoticeEmitterPtr)
      -> std::expected<std::thread, std::string> { throw std::bad_alloc(); };
  EXPECT_EQ(start(options(true)).error(), audio::kPoisonedAtStart);
  EXPECT_THAT(files(), IsEmpty());
  // Despite the fault, the started microphone's stream is closed and no file is left.
  EXPECT_EQ(host->live_streams(microphone), 0u);
}

TEST_F(RecorderSession, MissingDataFolderEndsTheStartBeforeAnyId) {
  // A fake app handle made without a data folder.
  auto homeless = std::make_shared<FakeAppHandle>();
  auto started = audio::start_session(homeless, state, starters, {});
  // The error comes before an id is made or a device is opened.
  EXPECT_THAT(started.error(), StartsWith("No encontramos dónde guardar la grabación: "));
  EXPECT_EQ(host->live_streams(microphone), 0u);
}

TEST_F(RecorderSession, AbandonedSessionIsEndedCleanly) {
  std::string id;
  {
    // A state of its own, destroyed at the end of this block while still recording.
    audio::AudioState abandoned;
    auto started = audio::start_session(app, abandoned, starters, {});
    ASSERT_TRUE(started) << started.error();
    id = started->id;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }  // the application quits while recording
  // Destroying the state closed the microphone stream and kept the audio written so far; the
  // metadata stays unfinished because no stop ran.
  EXPECT_EQ(host->live_streams(microphone), 0u);
  EXPECT_GT(std::filesystem::file_size(audio::mp3_path(recordings(), id)), 0u);
  EXPECT_EQ(meta_of(recordings(), id)["finished"], false);
}

TEST(RecorderReplies, KeepKeyOrderAndNumberForms) {
  // Seconds keep a decimal point even when whole (3.0), bytes is an integer, and the keys come in
  // this order.
  EXPECT_EQ(audio::to_json(audio::StopRecordingReply{"18bcfe56800-a", 3.0, 24000, 0.25}),
            R"({"id":"18bcfe56800-a","seconds":3.0,"bytes":24000,"trimmedSeconds":0.25})");
  // A missing warning is written as null, and quotes inside the microphone name are escaped.
  EXPECT_EQ(audio::to_json(audio::StartRecordingReply{"1-0", true, "Mic \"1\"", std::nullopt}),
            R"({"id":"1-0","systemAudio":true,"microphone":"Mic \"1\"","warning":null})");
}

TEST(RecordingId, IsLowerCaseHexClockAndCounter) {
  // 1,700,000,000,000 is 0x18bcfe56800 and 10 is 0xa, both written in lower-case hex without
  // padding.
  EXPECT_EQ(audio::make_recording_id(1'700'000'000'000, 10), "18bcfe56800-a");
  EXPECT_EQ(audio::make_recording_id(0, 0), "0-0");
  // The largest 64-bit values give sixteen f's each.
  EXPECT_EQ(audio::make_recording_id(UINT64_MAX, UINT64_MAX), "ffffffffffffffff-ffffffffffffffff");
}

}  // namespace
}  // namespace trelvik::testing
