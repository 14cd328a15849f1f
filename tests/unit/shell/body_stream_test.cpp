#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <fcntl.h>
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

// A file holding `bytes`, removed at the end of the test.
struct TempFile {
  explicit TempFile(const std::vector<std::uint8_t>& bytes)
      : path(std::filesystem::temp_directory_path() /
             ("trelvik-body-" + std::to_string(getpid()) + "-" + std::to_string(++count))) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path); }
  lib::ReplyFile open() const { return lib::ReplyFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }
  std::filesystem::path path;
  static inline int count = 0;
};

// Everything a stream hands out through blocking reads of `buffer_size`, each checked against
// `limit`.
std::vector<std::uint8_t> read_all(GInputStream* stream, std::size_t limit,
                                   std::size_t buffer_size = 8192) {
  std::vector<std::uint8_t> seen, buffer(buffer_size);
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, nullptr);
    EXPECT_GE(n, 0);
    EXPECT_LE(static_cast<std::size_t>(std::max<gssize>(n, 0)), limit);
    if (n <= 0) break;
    seen.insert(seen.end(), buffer.begin(), buffer.begin() + n);
  }
  return seen;
}

TEST(BodyStream, HandsOutTheWholeBodyInOrderInPiecesNoLargerThanTheLimit) {
  constexpr std::size_t kLimit = 5;
  for (std::size_t size : {0u, 1u, 4u, 5u, 6u, 22u}) {
    SCOPED_TRACE(size);
    const auto body = counting_bytes(size);
    StreamRef ref{body_stream_new(body, kLimit)};
    EXPECT_EQ(read_all(ref.stream, kLimit, 64), body);
  }
}

// A file body is read in blocks and handed out in pieces: the sizes around both edges, and a
// file larger than several blocks, must come out whole and in order.
TEST(FileBodyStream, HandsOutTheWholeFileInOrderInPiecesNoLargerThanTheLimit) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kBodyPieceBytes - 1, kBodyPieceBytes,
                           kBodyPieceBytes + 1, kFileBlockBytes - 1, kFileBlockBytes,
                           kFileBlockBytes + 1, 3 * kFileBlockBytes + kBodyPieceBytes / 2}) {
    SCOPED_TRACE(size);
    const auto body = counting_bytes(size);
    TempFile file(body);
    StreamRef ref{file_body_stream_new(file.open())};
    EXPECT_EQ(read_all(ref.stream, kBodyPieceBytes), body);
  }
}

TEST(FileBodyStream, StartsAtTheFilesPositionAndSkipsWithinIt) {
  const auto body = counting_bytes(kFileBlockBytes + 100);
  TempFile file(body);
  lib::ReplyFile open = file.open();
  ASSERT_EQ(::lseek(open.fd(), 10, SEEK_SET), 10);
  StreamRef ref{file_body_stream_new(std::move(open), 64)};
  EXPECT_EQ(g_input_stream_skip(ref.stream, kFileBlockBytes, nullptr, nullptr),
            static_cast<gssize>(kFileBlockBytes));
  EXPECT_EQ(read_all(ref.stream, 64),
            std::vector<std::uint8_t>(body.begin() + 10 + kFileBlockBytes, body.end()));
}

// A descriptor that cannot be read (here one opened for writing only) fails the stream with the
// system's error instead of ending it as if the file were empty.
TEST(FileBodyStream, AFailedReadFailsTheStream) {
  TempFile file(counting_bytes(10));
  StreamRef ref{file_body_stream_new(lib::ReplyFile(::open(file.path.c_str(), O_WRONLY | O_CLOEXEC)))};
  std::uint8_t buffer[16];
  GError* error = nullptr;
  EXPECT_EQ(g_input_stream_read(ref.stream, buffer, sizeof buffer, nullptr, &error), -1);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, g_io_error_from_errno(EBADF))) << error->message;
  g_error_free(error);
}

// A file cut short after its reply was made (the reply knows the size it had then) fails the
// stream at the early end, in both read forms, instead of ending it as if it were whole; one that
// grew is sent to its new end.
TEST(FileBodyStream, AFileCutShortFailsTheStreamAndAGrownOneIsSentWhole) {
  const auto body = counting_bytes(kFileBlockBytes + 500);
  TempFile file(body);
  lib::ReplyFile opened = file.open();
  lib::ReplyFile promised(opened.release(), body.size() + 40, "gone");
  StreamRef ref{file_body_stream_new(std::move(promised))};
  std::vector<std::uint8_t> buffer(8192);
  std::size_t got = 0;
  GError* error = nullptr;
  gssize n = 0;
  while ((n = g_input_stream_read(ref.stream, buffer.data(), buffer.size(), nullptr, &error)) > 0)
    got += static_cast<std::size_t>(n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(got, body.size());
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT)) << error->message;
  g_error_free(error);

  lib::ReplyFile short_promise(file.open().release(), body.size() - 100, "gone");
  StreamRef grown{file_body_stream_new(std::move(short_promise))};
  EXPECT_EQ(read_all(grown.stream, kBodyPieceBytes), body);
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
  const auto body = counting_bytes(kFileBlockBytes + 3 * kBodyPieceBytes + 123);
  TempFile file(body);
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "memory");
    StreamRef ref{from_file ? file_body_stream_new(file.open()) : body_stream_new(body)};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    AsyncRead read(ref.stream, loop);
    read.next();
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    EXPECT_EQ(read.error, nullptr);
    EXPECT_FALSE(read.completed_inside_call);
    EXPECT_EQ(read.seen, body);
  }
}

// A read that has to wait for the file does so off the main thread: the loop keeps turning
// while it waits. A pipe stands in for a slow disk; its bytes come only after a while.
TEST(FileBodyStream, AReadThatWaitsForTheFileLeavesTheMainLoopFree) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  StreamRef ref{file_body_stream_new(lib::ReplyFile(fds[0]))};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Turns {
    int while_waiting = 0;
    bool read_done = false;
  } turns;
  const guint ticker = g_timeout_add(
      10, +[](gpointer data) -> gboolean {
        auto* t = static_cast<Turns*>(data);
        if (!t->read_done) ++t->while_waiting;
        return G_SOURCE_CONTINUE;
      },
      &turns);
  std::thread writer([write_end = fds[1]] {
    g_usleep(300 * 1000);
    const char bytes[] = "late";
    EXPECT_EQ(::write(write_end, bytes, 4), 4);
    ::close(write_end);
  });
  AsyncRead read(ref.stream, loop);
  read.next();
  g_main_loop_run(loop);
  turns.read_done = true;
  writer.join();
  g_source_remove(ticker);
  g_main_loop_unref(loop);
  EXPECT_EQ(read.error, nullptr);
  EXPECT_EQ(std::string(read.seen.begin(), read.seen.end()), "late");
  EXPECT_GT(turns.while_waiting, 5) << "the main loop stood still while the file was read";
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
