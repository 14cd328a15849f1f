// The recording counter is process-wide, so this binary holds only this one case: it must see
// the process's very first start.
#include <gtest/gtest.h>

#include "unit/recorder/recorder_fixture.h"

namespace trelvik::testing {
namespace {

using RecorderCounter = RecorderFixture;

TEST_F(RecorderCounter, FirstStartEndsInZeroAndAFailedStartUsesItsValue) {
  auto first = start();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->id.ends_with("-0")) << first->id;
  const auto clock = std::stoull(first->id.substr(0, first->id.find('-')), nullptr, 16);
  EXPECT_NEAR(static_cast<double>(clock), static_cast<double>(audio::wall_clock_ms()), 5000.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stopped = audio::stop_session(state, app);
  ASSERT_TRUE(stopped) << stopped.error();

  host->unplug(microphone);
  auto failed = start();
  EXPECT_EQ(failed.error(), "No encontramos ningún micrófono conectado.");

  host->replug(microphone);
  auto next = start();
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->id.ends_with("-2")) << next->id;
}

}  // namespace
}  // namespace trelvik::testing
