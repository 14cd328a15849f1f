#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "shell/plugins/single_instance/instance_socket.h"
#include <sstream>

#include "integration/plugins/local_server.h"

extern char** environ;

namespace {

using trelvik::testing::slurp;

using trelvik::testing::TempDir;

// Runs the helper with its own environment; `ready` waits for the running instance's line.
class Helper {
 public:
  Helper(const TempDir& dir, std::vector<std::string> args, std::string cwd = "/",
         std::vector<std::string> extra_env = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> all = {TRELVIK_INSTANCE_HELPER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {
        "XDG_RUNTIME_DIR=" + dir.path().string(),
        "TRELVIK_TEST_RECEIVED=" + (dir.path() / "received.txt").string()};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("spawn");
    out_ = fdopen(out[0], "r");
  }
  ~Helper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  bool ready() {
    char line[32] = {};
    return fgets(line, sizeof line, out_) && std::string(line) == "ready\n";
  }
  // Whether it has written anything (its "ready") yet, without waiting.
  bool said_something() {
    pollfd p{fileno(out_), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    pid_ = -1;  // reaped: wait_exit answers the status kept here
    return false;
  }
  void terminate() { kill(pid_, SIGTERM); }
  void pause() { kill(pid_, SIGSTOP); }
  void resume() { kill(pid_, SIGCONT); }
  int wait_exit() {
    if (pid_ > 0 && waitpid(pid_, &status_, 0) != pid_) status_ = -1;
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  void kill_hard() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void stop() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  FILE* out_ = nullptr;
};

TEST(SingleInstance, ALaterStartHandsOverItsCommandLineAndExitsZero) {
  TempDir dir;
  Helper first(dir, {});
  ASSERT_TRUE(first.ready());
  Helper second(dir, {"trelvik-desktop://auth/callback?code=abc"}, "/tmp");
  EXPECT_EQ(second.wait_exit(), 0);
  // Handled before the later process ended: the line is already there.
  EXPECT_EQ(slurp(dir.path() / "received.txt"),
            std::string("/tmp\t") + TRELVIK_INSTANCE_HELPER + "\ttrelvik-desktop://auth/callback?code=abc\n");

  Helper third(dir, {"a", "b"}, "/");
  EXPECT_EQ(third.wait_exit(), 0);
  auto lines = slurp(dir.path() / "received.txt");
  EXPECT_NE(lines.find(std::string("/\t") + TRELVIK_INSTANCE_HELPER + "\ta\tb\n"), std::string::npos);
}

// A connection to the instance socket that sends `bytes` and then waits, as a stuck or foreign
// client would.
class IdleClient {
 public:
  IdleClient(const std::filesystem::path& socket_path, std::string_view bytes)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  ~IdleClient() { ::close(fd_); }
  IdleClient(const IdleClient&) = delete;
  IdleClient& operator=(const IdleClient&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

// Connections that say nothing, stop halfway or are not ours keep the running instance from
// no real later start: it hands over at once (the helper's patience is 3 s, and each idle
// connection may take 5 s to time out).
TEST(SingleInstance, IdleConnectionsDoNotHoldUpALaterStart) {
  TempDir dir;
  Helper first(dir, {});
  ASSERT_TRUE(first.ready());
  const auto socket_path = dir.path() / "com.trelvik.desktop" / "instance.sock";
  std::vector<std::unique_ptr<IdleClient>> idle;
  for (std::string_view bytes : {std::string_view(), std::string_view(), std::string_view("trelvik-hand"),
                                 std::string_view("trelvik-hand-over/2\n\0\0\0\2\0\0"),
                                 std::string_view("GET / HTTP/1.1\r\n")}) {
    idle.push_back(std::make_unique<IdleClient>(socket_path, bytes));
    ASSERT_TRUE(idle.back()->connected());
  }
  Helper second(dir, {"trelvik-desktop://auth/callback?code=abc"}, "/tmp");
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(slurp(dir.path() / "received.txt"),
            std::string("/tmp\t") + TRELVIK_INSTANCE_HELPER + "\ttrelvik-desktop://auth/callback?code=abc\n");
}

// A running instance that hangs (stopped, so its socket still takes connections) holds a later
// start for its patience and no longer: the helper's is 3 s.
TEST(SingleInstance, ALaterStartGivesUpOnAHungInstanceWithinItsPatience) {
  TempDir dir;
  Helper first(dir, {});
  ASSERT_TRUE(first.ready());
  first.pause();
  const auto began = std::chrono::steady_clock::now();
  Helper second(dir, {"trelvik-desktop://auth/callback"});
  EXPECT_EQ(second.wait_exit(), 4);
  const auto took = std::chrono::steady_clock::now() - began;
  first.resume();
  EXPECT_LT(took, std::chrono::milliseconds(4500));
}

TEST(SingleInstance, FolderIsPrivateAndHoldsTheSocket) {
  TempDir dir;
  Helper first(dir, {});
  ASSERT_TRUE(first.ready());
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "com.trelvik.desktop").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((dir.path() / "com.trelvik.desktop" / "instance.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  first.stop();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "com.trelvik.desktop" / "instance.sock"))
      << "a clean end removes the socket";
}

TEST(SingleInstance, ALeftoverSocketOfAKilledInstanceDoesNotBlockTheNextStart) {
  TempDir dir;
  {
    Helper crashed(dir, {});
    ASSERT_TRUE(crashed.ready());
    crashed.kill_hard();
  }
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "com.trelvik.desktop" / "instance.sock"));
  Helper next(dir, {});
  EXPECT_TRUE(next.ready()) << "the next start becomes the running instance";
  Helper later(dir, {"x"});
  EXPECT_EQ(later.wait_exit(), 0);
}

// An instance that is quitting answers later starts that it is, and keeps its lock until its
// process has ended: a start made meanwhile hands nothing over, waits and becomes the running
// instance only once the other has gone; one whose patience runs out first fails, never
// running beside it.
TEST(SingleInstance, AStartDuringAQuitWaitsForTheLockAndNeverRunsBesideIt) {
  TempDir dir;
  {
    Helper quitting(dir, {}, "/", {"TRELVIK_TEST_QUIT_MS=1500"});
    ASSERT_TRUE(quitting.ready());
    quitting.terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Helper next(dir, {"trelvik-desktop://auth/callback"});
    while (quitting.running()) {
      ASSERT_FALSE(next.said_something()) << "the later start runs beside the quitting instance";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(quitting.wait_exit(), 0);
    EXPECT_TRUE(next.ready()) << "the later start became the running instance";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "received.txt")) << "it handed over to the quitting one";
  }
  {
    Helper slow(dir, {}, "/", {"TRELVIK_TEST_QUIT_MS=6000"});
    ASSERT_TRUE(slow.ready());
    slow.terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Helper impatient(dir, {});  // waits 3 s
    EXPECT_EQ(impatient.wait_exit(), 4) << "it gave up on the lock without failing";
    EXPECT_TRUE(slow.running());
  }
}

// A restart: the running instance keeps its lock while it starts the next process and answers
// no hand-over meanwhile, so the next process waits and becomes the running instance once the
// lock is freed, instead of handing over to the instance that is about to end.
TEST(SingleInstance, ARestartKeepsTheLockUntilTheNextProcessStartedAndIsNotHandedOver) {
  using namespace trelvik::shell::plugins;
  TempDir dir;
  auto folder = dir.path() / "instance";
  std::filesystem::create_directories(folder);
  auto running = InstanceServer::try_acquire(folder);
  ASSERT_TRUE(running && *running);
  std::atomic<int> handed_over = 0;
  (*running)->serve([&](HandOver, std::move_only_function<void()> handled) {
    ++handed_over;
    handled();
  });
  (*running)->refuse_hand_overs(true);

  std::promise<bool> became_running;
  std::thread next([&] {
    auto claim = claim_single_instance(folder, HandOver{"/", {"trelvik-desktop"}},
                                       std::chrono::seconds(20));
    became_running.set_value(claim && claim->server != nullptr);
  });
  auto outcome = became_running.get_future();
  EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the lock is still held";
  (*running)->release();
  EXPECT_TRUE(outcome.get());
  next.join();
  EXPECT_EQ(handed_over.load(), 0);
}

}  // namespace
