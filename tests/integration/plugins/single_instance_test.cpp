#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
  Helper(const TempDir& dir, std::vector<std::string> args, std::string cwd = "/") {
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
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
