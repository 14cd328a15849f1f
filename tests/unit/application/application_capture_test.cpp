/*
 * Tests start_application_capture against a scripted window list and a scripted loopback. The
 * fixture gives the capture the sender half of a chunk channel, a shared stop flag, a notice
 * emitter over a fake app handle, and both fakes. The test then reads chunks from the receiver and
 * inspects what the fakes observed. The receiver reporting Disconnected is the sign that the
 * capture thread has released its sender. That sign is used for three endings: a raised stop flag,
 * a dropped receiver, and failures at start or while running. A final test covers stereo_to_mono
 * on raw float bytes.
 */
#include "audio/application/application_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "support/fake_app_handle.h"
#include "unit/application/fake_application_loopback.h"
#include "unit/application/fake_window_system.h"

namespace trelvik::audio {
namespace {

using testing::FakeAppHandle;
using testing::FakeApplicationLoopback;
using testing::FakeWindowSystem;
using namespace std::chrono_literals;

// The meeting window's process, handle and id. The accepted id is the handle's hex digits in lower
// case; UnknownWindowFailsBeforeAnyThread shows that other spellings are refused.
constexpr std::uint32_t kMeetingPid = 5150;
constexpr platform::windows::WindowHandle kMeetingHandle = 0x3a00007;
constexpr char kMeetingId[] = "3a00007";

// One recording's worth of plumbing around a capture under test.
class ApplicationCaptureTest : public ::testing::Test {
 protected:
  ApplicationCaptureTest() {
    // The browser window comes first in system order, so the capture must find the meeting by its
    // handle and cannot simply take the first window.
    windows_->set_windows({{0x100, 77, "Navegador"}, {kMeetingHandle, kMeetingPid, "Reunión"}});
  }

  // The fixture's sender is moved in, so only the first call hands over a live sender. The
  // repeated calls in UnknownWindowFailsBeforeAnyThread fail before any thread starts.
  // AFaultOfAnyTypeEndsOnlyTheCaptureThread builds its own channel for its second capture.
  std::expected<std::thread, std::string> start(std::string window_id = kMeetingId) {
    auto sender = std::move(channel_.sender);
    return start_application_capture(std::move(sender), stop_, notices_, std::move(window_id),
                                     {windows_, loopback_});
  }

  // Parses each recorded notice payload as JSON and keeps its "message"; an empty result proves
  // that no notice was emitted.
  std::vector<std::string> notice_messages() const {
    std::vector<std::string> messages;
    for (const auto& payload : app_->payloads(kRecordingNoticeEvent))
      messages.push_back(nlohmann::json::parse(payload).at("message").get<std::string>());
    return messages;
  }

  // The fixture and the capture hold the same fakes, so the test can change windows and queue
  // packets while the capture thread runs.
  std::shared_ptr<FakeWindowSystem> windows_ = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<FakeApplicationLoopback> loopback_ = std::make_shared<FakeApplicationLoopback>();
  std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
  // Notices end up as payloads on app_ under kRecordingNoticeEvent, where notice_messages and the
  // end tests read them.
  NoticeEmitterPtr notices_ = std::make_shared<const NoticeEmitter>(app_);
  StopFlag stop_ = make_stop_flag();
  ChunkChannel channel_ = make_chunk_channel();
};

// The receiver reports Disconnected once the capture thread let go of its sender.
bool sender_released_within(ChunkReceiver& receiver, std::chrono::milliseconds limit) {
  // Chunk and Timeout results just keep the loop going. It answers true on the first Disconnected
  // and false once `limit` has passed, checked in steps of about 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline)
    if (receiver.recv_for(20ms).status == RecvStatus::Disconnected) return true;
  return false;
}

TEST_F(ApplicationCaptureTest, CapturesPacketsOfTheChosenWindowsProcessAsMonoChunks) {
  // Two stereo frames, (0.5, 0.25) and (-1, 1), which average to 0.375 and 0.0.
  loopback_->push({{0.5f, 0.25f, -1.0f, 1.0f}});
  // Six floats make three frames. Because the packet is silent its values are ignored, and it
  // arrives as three zeros.
  loopback_->push({{0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, /*silent=*/true});
  // The packets are queued before the thread starts, so its first reads find them.
  auto thread = start();
  ASSERT_TRUE(thread.has_value()) << thread.error();

  auto first = channel_.receiver.recv_for(2s);
  auto second = channel_.receiver.recv_for(2s);
  ASSERT_EQ(first.status, RecvStatus::Chunk);
  ASSERT_EQ(second.status, RecvStatus::Chunk);
  EXPECT_EQ(first.chunk.samples, (std::vector<float>{0.375f, 0.0f}));
  EXPECT_EQ(first.chunk.sample_rate, 48000u);
  EXPECT_EQ(first.chunk.source, AudioSource::System);
  EXPECT_EQ(second.chunk.samples, std::vector<float>(3, 0.0f));  // silent: zeros, its length

  // Nothing more is played: no chunks are made up to fill the gap.
  EXPECT_EQ(channel_.receiver.recv_for(100ms).status, RecvStatus::Timeout);

  // The thread is joined before reading observed(), so the stop and client counts are final.
  stop_->store(true);
  thread->join();
  const auto seen = loopback_->observed();
  EXPECT_EQ(seen.activated_pid, kMeetingPid);
  ASSERT_TRUE(seen.format.has_value());
  EXPECT_EQ(seen.format->sample_rate, 48000u);
  EXPECT_EQ(seen.format->channels, 2);
  EXPECT_EQ(seen.format->bits_per_sample, 32);
  EXPECT_TRUE(seen.format->ieee_float);
  // 200000 units of 100 ns make a 20 ms buffer.
  EXPECT_EQ(seen.format->buffer_duration_100ns, 200000u);
  // The fake records the name of the thread that ran prepare(), so this checks that preparation
  // happened on the capture thread.
  EXPECT_EQ(seen.thread_name, "trelvik-audio-aplicacion");
  EXPECT_EQ(seen.stops, 1);
  // Every client the fake created has been destroyed.
  EXPECT_EQ(seen.live_clients, 0);
  EXPECT_TRUE(notice_messages().empty());
}

TEST_F(ApplicationCaptureTest, StopFlagEndsASilentCapturePromptly) {
  auto thread = start();
  ASSERT_TRUE(thread.has_value()) << thread.error();
  // Gives the thread time to reach its read loop with nothing queued before the flag is raised.
  std::this_thread::sleep_for(50ms);
  stop_->store(true);
  // Well before the once-a-second window check could have noticed anything.
  EXPECT_TRUE(sender_released_within(channel_.receiver, 500ms));
  thread->join();
  EXPECT_EQ(loopback_->observed().stops, 1);
  EXPECT_TRUE(notice_messages().empty());
}

TEST_F(ApplicationCaptureTest, EndsQuietlyWhenTheMixerIsGone) {
  auto thread = start();
  ASSERT_TRUE(thread.has_value()) << thread.error();
  { auto gone = std::move(channel_.receiver); }
  loopback_->push({{0.1f, 0.1f}});
  thread->join();  // ends by itself: the stop flag is never raised
  EXPECT_FALSE(stop_->load());
  EXPECT_EQ(loopback_->observed().stops, 1);
  EXPECT_TRUE(notice_messages().empty());
}

// name becomes the test name; step is where the fake fails; expected is the exact start error.
struct StartFailure {
  const char* name;
  FakeApplicationLoopback::Step step;
  const char* expected;
};

class ApplicationCaptureSetUp : public ApplicationCaptureTest,
                                public ::testing::WithParamInterface<StartFailure> {};

TEST_P(ApplicationCaptureSetUp, FailureIsTheStartResultWithoutNotice) {
  loopback_->fail_at(GetParam().step, "E_FAKE");
  auto thread = start();
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error(), GetParam().expected);
  EXPECT_TRUE(sender_released_within(channel_.receiver, 1s));  // the thread is already joined
  EXPECT_TRUE(notice_messages().empty());
  // A client created at Activate is destroyed even when a later step fails.
  EXPECT_EQ(loopback_->observed().live_clients, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ApplicationCaptureSetUp,
    ::testing::Values(
        StartFailure{"Prepare", FakeApplicationLoopback::Step::Prepare,
                     "No pudimos preparar el audio del sistema: E_FAKE"},
        StartFailure{"Activate", FakeApplicationLoopback::Step::Activate,
                     "El servidor de sonido no permitió capturar esa aplicación: E_FAKE"},
        StartFailure{"Initialize", FakeApplicationLoopback::Step::Initialize,
                     "No pudimos configurar la captura de la aplicación: E_FAKE"},
        StartFailure{"CaptureClient", FakeApplicationLoopback::Step::CaptureClient,
                     "No pudimos leer el audio de la aplicación: E_FAKE"},
        StartFailure{"Start", FakeApplicationLoopback::Step::Start,
                     "No pudimos iniciar el audio de la aplicación: E_FAKE"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fault of any type inside the capture thread ends only that thread, never the process.
TEST_F(ApplicationCaptureTest, AFaultOfAnyTypeEndsOnlyTheCaptureThread) {
  // The fake throws a Fault of no standard exception type, so the start error is a fixed text
  // rather than a reason from the fake.
  loopback_->throw_at(FakeApplicationLoopback::Step::Start);
  auto refused = start();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "La captura de la aplicación no llegó a arrancar.");
  EXPECT_EQ(loopback_->observed().live_clients, 0);

  // Step::None arms the throw on reads, so the capture starts and then faults in next_packet_size.
  loopback_->throw_at(FakeApplicationLoopback::Step::None);  // from the first read on
  // A fresh channel is needed because the first start() already moved the fixture's sender.
  auto chunks = make_chunk_channel();
  auto thread = start_application_capture(std::move(chunks.sender), stop_, notices_, kMeetingId,
                                          {windows_, loopback_});
  ASSERT_TRUE(thread.has_value()) << thread.error();
  EXPECT_TRUE(sender_released_within(chunks.receiver, 1s));  // ended without the stop flag
  thread->join();
  EXPECT_FALSE(stop_->load());
  EXPECT_EQ(loopback_->observed().live_clients, 0);
  EXPECT_TRUE(notice_messages().empty());
}

TEST_F(ApplicationCaptureTest, UnknownWindowFailsBeforeAnyThread) {
  // Each id differs from kMeetingId by case, padding or length, or names a handle that is not
  // listed; every one gets the same refusal.
  for (std::string id : {"3A00007", " 3a00007", "3a0000", "ffff"}) {
    auto thread = start(id);
    ASSERT_FALSE(thread.has_value()) << id;
    EXPECT_EQ(thread.error(),
              "La aplicación elegida ya no está abierta. Actualiza la lista y vuelve a elegirla.");
  }
  // No process was activated, so the check happens before the loopback is touched.
  EXPECT_FALSE(loopback_->observed().activated_pid.has_value());
}

TEST_F(ApplicationCaptureTest, WindowListFailureAtStartIsTheResult) {
  windows_->set_failing(true);
  auto thread = start();
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error(), "No pudimos listar las ventanas abiertas.");
  EXPECT_FALSE(loopback_->observed().activated_pid.has_value());
}

// cause runs against the fakes once the capture is running; reason is the tail of the expected
// notice message.
struct RunningFailure {
  const char* name;
  std::function<void(FakeWindowSystem&, FakeApplicationLoopback&)> cause;
  const char* reason;
};

class ApplicationCaptureEnd : public ApplicationCaptureTest,
                              public ::testing::WithParamInterface<RunningFailure> {};

TEST_P(ApplicationCaptureEnd, EndsWithOneWarningNoticeNamingTheWindow) {
  auto thread = start();
  ASSERT_TRUE(thread.has_value()) << thread.error();
  // Waiting for one chunk ensures the read loop is running before the failure is caused.
  loopback_->push({{0.2f, 0.2f}});
  ASSERT_EQ(channel_.receiver.recv_for(2s).status, RecvStatus::Chunk);
  GetParam().cause(*windows_, *loopback_);
  // The window check runs once a second; allow a few.
  EXPECT_TRUE(sender_released_within(channel_.receiver, 4s));
  thread->join();

  const auto payloads = app_->payloads(kRecordingNoticeEvent);
  // Exactly one notice, whatever the cause. Its device is the window title and its keys appear in
  // a fixed order.
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], std::string(R"({"source":"system","device":"Reunión","message":)") +
                             "\"Dejamos de capturar el audio de Reunión: " + GetParam().reason +
                             R"(","kind":"warning","settings":false})");
  EXPECT_FALSE(stop_->load());  // the recording goes on with the microphone alone
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ApplicationCaptureEnd,
    ::testing::Values(
        RunningFailure{"WindowClosed",
                       [](FakeWindowSystem& w, FakeApplicationLoopback&) {
                         w.set_windows({{0x100, 77, "Navegador"}});
                       },
                       "la ventana elegida se cerró"},
        RunningFailure{"HandleReusedByAnotherProcess",
                       [](FakeWindowSystem& w, FakeApplicationLoopback&) {
                         // The same handle under another pid counts as a closed window, so the
                         // running check compares both handle and process.
                         w.set_windows({{kMeetingHandle, kMeetingPid + 1, "Reunión"}});
                       },
                       "la ventana elegida se cerró"},
        RunningFailure{"WindowListFails",
                       [](FakeWindowSystem& w, FakeApplicationLoopback&) { w.set_failing(true); },
                       "No pudimos listar las ventanas abiertas."},
        RunningFailure{"ReadFails",
                       [](FakeWindowSystem&, FakeApplicationLoopback& l) { l.fail_reads("E_READ"); },
                       "se interrumpió la lectura (E_READ)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationCaptureTest, RetitledWindowIsStillTheSameWindow) {
  auto thread = start();
  ASSERT_TRUE(thread.has_value()) << thread.error();
  // Only the title changes; the handle and pid still match the chosen window.
  windows_->set_windows({{kMeetingHandle, kMeetingPid, "Reunión (2 participantes)"}});
  // Two window checks pass with the new title.
  const int before = windows_->enumerations();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Waits, for up to 5 s, until two more enumerations have run since the retitle.
  while (windows_->enumerations() < before + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_GE(windows_->enumerations(), before + 2);
  stop_->store(true);
  thread->join();
  EXPECT_TRUE(notice_messages().empty());
}

TEST(StereoToMono, AveragesEachFrame) {
  // Reinterprets the floats as raw bytes, which is what stereo_to_mono takes.
  auto bytes = [](std::vector<float> samples) {
    std::vector<std::byte> out(samples.size() * sizeof(float));
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
  };
  EXPECT_EQ(stereo_to_mono(bytes({0.5f, 0.25f, -1.0f, 1.0f})), (std::vector<float>{0.375f, 0.0f}));
  EXPECT_TRUE(stereo_to_mono({}).empty());
  // Three floats hold one whole frame, (1.0, 0.0), which gives 0.5; the trailing 0.5 is dropped.
  EXPECT_EQ(stereo_to_mono(bytes({1.0f, 0.0f, 0.5f})), std::vector<float>{0.5f});  // partial frame
  // The sum is taken in 32-bit float before halving: two large values overflow to infinity.
  EXPECT_TRUE(std::isinf(stereo_to_mono(bytes({3e38f, 3e38f}))[0]));
}

}  // namespace
}  // namespace trelvik::audio
