/*
 * Checks how recording events become JSON and reach the app. to_json must keep a fixed key order
 * for ticks, notices and failures. It writes numbers with a decimal point and writes NaN levels
 * and absent devices as null. NoticeEmitter sends each notice as a "recording-notice" event
 * through the app handle. A notice whose emit fails is dropped without an error, and later notices
 * still go out.
 */
#include "audio/recording_events.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/fake_app_handle.h"

namespace trelvik::audio {
namespace {

TEST(RecordingEvents, PayloadsKeepKeyOrderAndNulls) {
  EXPECT_EQ(to_json(RecordingTick{1.5, 2.0, 0.1f, 0.0f}),
            R"({"seconds":1.5,"elapsedSeconds":2.0,"microphoneLevel":0.1,"systemLevel":0.0})");
  // A NaN microphone level prints as null, and the integer 0 for seconds still prints as 0.0.
  EXPECT_EQ(to_json(RecordingTick{0, 0.25, std::nanf(""), 1.0f}),
            R"({"seconds":0.0,"elapsedSeconds":0.25,"microphoneLevel":null,"systemLevel":1.0})");
  // An absent device becomes null, and the quote inside the message stays escaped in the output.
  EXPECT_EQ(to_json(RecordingNotice{AudioSource::System, std::nullopt, "Sin \"audio\"",
                                    NoticeKind::Warning, false}),
            R"({"source":"system","device":null,"message":"Sin \"audio\"","kind":"warning","settings":false})");
  EXPECT_EQ(to_json(RecordingNotice{AudioSource::Microphone, "Micrófono", "Volvimos",
                                    NoticeKind::Info, false}),
            R"({"source":"microphone","device":"Micrófono","message":"Volvimos","kind":"info","settings":false})");
  EXPECT_EQ(to_json(RecordingFailure{"No se pudo"}), R"({"message":"No se pudo"})");
}

TEST(RecordingEvents, NoticeEmitterSendsAndSwallowsEmitErrors) {
  auto app = std::make_shared<testing::FakeAppHandle>();
  NoticeEmitter emit(app);
  emit({AudioSource::Microphone, "Mic", "uno", NoticeKind::Info, false});
  app->set_fail_emits(true);
  // The fake app fails this emit, so "perdida" is lost; the emitter must not throw, and the next
  // notice must still go through.
  emit({AudioSource::Microphone, "Mic", "perdida", NoticeKind::Info, false});
  app->set_fail_emits(false);
  emit({AudioSource::System, std::nullopt, "dos", NoticeKind::Warning, false});
  auto events = app->events();
  // Only two events were recorded, so the failed one left nothing behind.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "recording-notice");
  EXPECT_NE(events[0].payload.find("\"uno\""), std::string::npos);
  EXPECT_NE(events[1].payload.find("\"dos\""), std::string::npos);
}

}  // namespace
}  // namespace trelvik::audio
