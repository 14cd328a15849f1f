#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/body_stream.h"
#include "shell/render_policy.h"

namespace trelvik::shell {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
  return bytes;
}

struct StreamRef {
  GInputStream* stream;
  ~StreamRef() { g_object_unref(stream); }
};

TEST(BodyStream, HandsOutTheWholeBodyInOrderInPiecesNoLargerThanTheLimit) {
  constexpr std::size_t kLimit = 5;
  for (std::size_t size : {0u, 1u, 4u, 5u, 6u, 22u}) {
    SCOPED_TRACE(size);
    const auto body = counting_bytes(size);
    StreamRef ref{body_stream_new(body, kLimit)};
    std::vector<std::uint8_t> seen;
    std::uint8_t buffer[64];
    for (;;) {
      gssize n = g_input_stream_read(ref.stream, buffer, sizeof buffer, nullptr, nullptr);
      ASSERT_GE(n, 0);
      ASSERT_LE(static_cast<std::size_t>(n), kLimit);
      if (n == 0) break;
      seen.insert(seen.end(), buffer, buffer + n);
    }
    EXPECT_EQ(seen, body);
  }
}

TEST(BodyStream, ASmallerBufferThanTheLimitIsFilledExactly) {
  StreamRef ref{body_stream_new(counting_bytes(100), 64)};
  std::uint8_t buffer[10];
  EXPECT_EQ(g_input_stream_read(ref.stream, buffer, sizeof buffer, nullptr, nullptr), 10);
  EXPECT_EQ(g_input_stream_skip(ref.stream, 85, nullptr, nullptr), 85);
  EXPECT_EQ(g_input_stream_read(ref.stream, buffer, sizeof buffer, nullptr, nullptr), 5);
  EXPECT_EQ(buffer[0], std::uint8_t(7 + 95));
}

// WebKit reads replies asynchronously: every piece must arrive on a later main-loop iteration
// (never inside the read call) and the pieces must add up to the body.
struct AsyncRead {
  AsyncRead(GInputStream* s, GMainLoop* l) : stream(s), loop(l) {}
  GInputStream* stream;
  GMainLoop* loop;
  std::uint8_t buffer[8192] = {};
  std::vector<std::uint8_t> seen;
  bool inside_call = false;
  bool completed_inside_call = false;
  GError* error = nullptr;

  void next(GCancellable* cancellable = nullptr) {
    inside_call = true;
    g_input_stream_read_async(stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, cancellable,
                              done, this);
    inside_call = false;
  }

  static void done(GObject*, GAsyncResult* result, gpointer data) {
    auto& self = *static_cast<AsyncRead*>(data);
    if (self.inside_call) self.completed_inside_call = true;
    gssize n = g_input_stream_read_finish(self.stream, result, &self.error);
    if (n <= 0) {
      g_main_loop_quit(self.loop);
      return;
    }
    self.seen.insert(self.seen.end(), self.buffer, self.buffer + n);
    self.next();
  }
};

TEST(BodyStream, AsynchronousReadsDeliverTheBodyOnLaterIterations) {
  const auto body = counting_bytes(3 * kBodyPieceBytes + 123);
  StreamRef ref{body_stream_new(body)};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  AsyncRead read(ref.stream, loop);
  read.next();
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_EQ(read.error, nullptr);
  EXPECT_FALSE(read.completed_inside_call);
  EXPECT_EQ(read.seen, body);
}

TEST(BodyStream, ACancelledReadFailsAsCancelled) {
  StreamRef ref{body_stream_new(counting_bytes(10))};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GCancellable* cancellable = g_cancellable_new();
  g_cancellable_cancel(cancellable);
  AsyncRead read(ref.stream, loop);
  read.next(cancellable);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(cancellable);
  ASSERT_NE(read.error, nullptr);
  EXPECT_TRUE(g_error_matches(read.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_error_free(read.error);
  EXPECT_TRUE(read.seen.empty());
}

TEST(RenderPolicy, OnlyARenderNodeCountsAsAGpu) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("trelvik-dri-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                    "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(has_gpu_render_node(dir)) << "empty folder";
  std::ofstream(dir / "card0").put('\0');
  EXPECT_FALSE(has_gpu_render_node(dir)) << "a display card alone is not a render node";
  std::ofstream(dir / "renderD128").put('\0');
  EXPECT_TRUE(has_gpu_render_node(dir));
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(has_gpu_render_node(dir)) << "missing folder";
}

// One sequence, since the switch is process-wide: a GPU or the user's own value leave the
// environment alone; otherwise the switch is set here and kept from the programs we start.
TEST(RenderPolicy, TheRendererSwitchIsOursAloneAndOnlyWithoutAGpu) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("trelvik-dri-switch-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ::unsetenv(kDmabufRendererSwitch);

  std::ofstream(dir / "renderD128").put('\0');
  choose_renderer_for_machine(dir);
  EXPECT_EQ(std::getenv(kDmabufRendererSwitch), nullptr) << "a GPU keeps WebKit's default";
  std::filesystem::remove(dir / "renderD128");

  ::setenv(kDmabufRendererSwitch, "0", 1);
  choose_renderer_for_machine(dir);
  EXPECT_STREQ(std::getenv(kDmabufRendererSwitch), "0") << "the user's own choice stands";
  EXPECT_TRUE(variables_set_for_this_process().empty());

  ::unsetenv(kDmabufRendererSwitch);
  choose_renderer_for_machine(dir);
  EXPECT_STREQ(std::getenv(kDmabufRendererSwitch), "1");
  EXPECT_EQ(variables_set_for_this_process(), std::vector<std::string>{kDmabufRendererSwitch});

  std::string keep_path = "PATH=/usr/bin", ours = std::string(kDmabufRendererSwitch) + "=1",
              look_alike = std::string(kDmabufRendererSwitch) + "_X=1";
  char* env[] = {keep_path.data(), ours.data(), look_alike.data(), nullptr};
  EXPECT_EQ(environment_for_children(env), (std::vector<std::string>{keep_path, look_alike}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace trelvik::shell
