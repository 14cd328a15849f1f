// A recording on a disk that fills up: the application data folder is a tmpfs of two pages,
// mounted in a mount namespace of this test process's own (so it needs root, as the test
// machines run it, and leaves nothing behind). The first metadata file takes one page, the MP3
// the other, and the encoder's first spill of its buffer meets a full device.
#include <sched.h>
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include "unit/recorder/recorder_fixture.h"

namespace trelvik::testing {
namespace {

using ::testing::ElementsAre;

class RecorderOnAFullDisk : public RecorderFixture {
 protected:
  void SetUp() override {
    // Each case runs in a process of its own, still single-threaded here as unshare needs.
    if (::unshare(CLONE_NEWNS) != 0) {
      if (errno == EPERM) GTEST_SKIP() << "a mount namespace needs root";
      FAIL() << "unshare: " << std::strerror(errno);
    }
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", data.path().c_str(), "tmpfs", 0, "size=8k,mode=0700"), 0)
        << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(data.path().c_str(), MNT_DETACH);
  }

 private:
  bool mounted_ = false;
};

TEST_F(RecorderOnAFullDisk, FailsWithTheSpanishCauseAndTheStopAnswersTheSame) {
  const std::string expected =
      "No se pudo escribir la grabación: No queda espacio en el dispositivo (os error 28)";
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return !app->payloads("recording-failed").empty(); },
                         std::chrono::seconds(10)));
  EXPECT_EQ(nlohmann::json::parse(app->payloads("recording-failed").front())["message"], expected);

  auto stopped = audio::stop_session(state, app);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), expected);
  // What fitted stays on the disk for the user to keep.
  EXPECT_THAT(files(), ElementsAre(started->id + ".json", started->id + ".mp3"));
  EXPECT_GT(std::filesystem::file_size(audio::mp3_path(recordings(), started->id)), 0u);
}

}  // namespace
}  // namespace trelvik::testing
