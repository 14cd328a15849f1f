/*
 * Tests LoopbackStreamMix, which sums the frames of several capture streams into one interleaved
 * output. A frame is released once every live stream has delivered it, once the streams still
 * owing it have stalled, or once the pending audio exceeds its bound. Gaps and removed streams
 * also advance or stop holding the mix. The file also tests the /proc helpers that find a
 * process's parent and decide whether a process lies under another.
 */
#include "platform/audio/pulse/application_loopback_mix.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/audio/pulse/application_loopback_process_tree.h"

namespace trelvik::platform::audio::pulse {
namespace {

using namespace std::chrono_literals;
using Clock = LoopbackStreamMix::Clock;

// Mono keeps the expected values readable; the mix only cares about whole frames.
LoopbackStreamMix mono_mix() { return LoopbackStreamMix({.channels = 1, .stall = 100ms, .max_pending_frames = 8}); }

TEST(LoopbackStreamMix, OneStreamPassesThrough) {
  auto mix = mono_mix();
  const auto t = Clock::now();
  mix.add_stream(1);
  mix.write(1, std::vector<float>{0.1f, 0.2f}, t);
  // The frames are released at once, and a second take gives nothing.
  EXPECT_EQ(mix.take_ready(t), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_TRUE(mix.take_ready(t).empty());
}

TEST(LoopbackStreamMix, ConcurrentStreamsAreSummedFrameByFrame) {
  auto mix = mono_mix();
  const auto t = Clock::now();
  mix.add_stream(1);
  mix.add_stream(2);
  mix.write(1, std::vector<float>{0.5f, 0.5f, 0.5f}, t);
  // Stream 2 has not caught up: only what both delivered is final.
  mix.write(2, std::vector<float>{0.25f}, t);
  // 0.5 + 0.25. The two remaining frames of stream 1 wait for stream 2.
  EXPECT_EQ(mix.take_ready(t), std::vector<float>{0.75f});
  mix.write(2, std::vector<float>{0.25f, 0.25f}, t);
  EXPECT_EQ(mix.take_ready(t), (std::vector<float>{0.75f, 0.75f}));
}

TEST(LoopbackStreamMix, StalledStreamStopsHoldingTheOthers) {
  auto mix = mono_mix();
  const auto t = Clock::now();
  mix.add_stream(1);
  mix.add_stream(2);
  mix.write(2, std::vector<float>{0.0f}, t);  // then pauses
  mix.write(1, std::vector<float>{0.1f, 0.1f}, t);
  EXPECT_EQ(mix.take_ready(t).size(), 1u);
  mix.write(1, std::vector<float>{0.1f}, t + 150ms);
  // Stream 2 last wrote at t, and 150 ms exceeds the 100 ms stall. The two pending frames of
  // stream 1 are therefore released without it.
  EXPECT_EQ(mix.take_ready(t + 150ms), (std::vector<float>{0.1f, 0.1f}));
  // When it resumes, its audio is mixed at the current position, never into the past.
  mix.write(2, std::vector<float>{0.5f}, t + 160ms);
  mix.write(1, std::vector<float>{0.1f}, t + 160ms);
  // Stream 2's 0.5 lands on stream 1's next frame: 0.5 + 0.1 = 0.6.
  EXPECT_EQ(mix.take_ready(t + 160ms), std::vector<float>{0.6f});
}

TEST(LoopbackStreamMix, NewStreamThatNeverDeliversHoldsNothing) {
  auto mix = mono_mix();
  const auto t = Clock::now();
  mix.add_stream(1);
  mix.add_stream(2);  // corked from the start
  mix.write(1, std::vector<float>{0.3f}, t);
  EXPECT_EQ(mix.take_ready(t), std::vector<float>{0.3f});
}

TEST(LoopbackStreamMix, GapsAdvanceWithoutSound) {
  auto mix = mono_mix();
  const auto t = Clock::now();
  mix.add_stream(1);
  mix.skip(1, 2, t);
  mix.write(1, std::vector<float>{0.4f}, t);
  // Skipping two frames yields two zero frames ahead of 0.4.
  EXPECT_EQ(mix.take_ready(t), (std::vector<float>{0.0f, 0.0f, 0.4f}));
}

TEST(LoopbackStreamMix, RemovedStreamKeepsWhatItWroteAndHoldsNoLonger) {
  auto mix = mono_mix();
  const auto t = Clock::now();
  mix.add_stream(1);
  mix.add_stream(2);
  mix.write(1, std::vector<float>{0.1f, 0.1f}, t);
  mix.write(2, std::vector<float>{0.2f}, t);
  mix.remove_stream(2);
  // Stream 2's written frame still counts: 0.1 + 0.2 = 0.3, then 0.1 alone.
  EXPECT_EQ(mix.take_ready(t), (std::vector<float>{0.3f, 0.1f}));
}

TEST(LoopbackStreamMix, WaitingAudioIsBounded) {
  auto mix = mono_mix();  // at most 8 frames wait
  const auto t = Clock::now();
  mix.add_stream(1);
  mix.add_stream(2);
  mix.write(2, std::vector<float>{0.0f}, t);
  mix.write(1, std::vector<float>(20, 0.1f), t);
  // Stream 2 covered one frame and at most 8 may wait, so 20 − 8 = 12 frames are released.
  EXPECT_EQ(mix.take_ready(t).size(), 12u);
}

TEST(LoopbackStreamMix, StereoFramesStayInterleaved) {
  // Default options give stereo, so pairs of floats form frames.
  LoopbackStreamMix mix;
  const auto t = Clock::now();
  mix.add_stream(7);
  mix.add_stream(8);
  mix.write(7, std::vector<float>{0.1f, -0.1f, 0.2f}, t);  // the half frame is dropped
  mix.write(8, std::vector<float>{0.5f, 0.5f}, t);
  // (0.1, −0.1) + (0.5, 0.5) = (0.6, 0.4).
  EXPECT_EQ(mix.take_ready(t), (std::vector<float>{0.6f, 0.4f}));
}

TEST(ProcessTree, FollowsParentsFromProc) {
  const auto self = static_cast<std::uint32_t>(getpid());
  const auto parent = static_cast<std::uint32_t>(getppid());
  EXPECT_EQ(parent_process(self), parent);
  // A process counts as being in its own tree, and a root of 0 matches nothing.
  EXPECT_TRUE(in_process_tree(self, self));
  EXPECT_TRUE(in_process_tree(self, parent));
  EXPECT_FALSE(in_process_tree(parent, self));
  EXPECT_FALSE(in_process_tree(self, 0));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child waits here until it is killed.
    pause();
    _exit(0);
  }
  EXPECT_TRUE(in_process_tree(static_cast<std::uint32_t>(child), parent));  // a grandchild
  EXPECT_TRUE(process_exists(static_cast<std::uint32_t>(child)));
  kill(child, SIGKILL);
  // Reaping the child makes its /proc entry disappear.
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_exists(static_cast<std::uint32_t>(child)));
  EXPECT_FALSE(in_process_tree(static_cast<std::uint32_t>(child), self));
}

TEST(ProcessTree, CommandNamesWithParenthesesDoNotConfuseTheParser) {
  // A fake /proc root named after this process's pid, so that parallel runs do not share it.
  const auto dir = std::filesystem::temp_directory_path() / ("proc-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "900");
  {
    // The command name holds parentheses and spaces. Parent 812 is found only by reading the
    // fields after the last ')'.
    std::ofstream(dir / "900" / "stat") << "900 (web (renderer) x) S 812 900 900 0 -1\n";
  }
  EXPECT_EQ(parent_process(900, dir), 812u);
  // Without a stat file there is no parent.
  EXPECT_EQ(parent_process(901, dir), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace trelvik::platform::audio::pulse
