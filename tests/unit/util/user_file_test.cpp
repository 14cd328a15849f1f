/*
 * Checks the helpers that write files and folders meant for the user in a program that has
 * switched to a private umask. A new file or folder gets the mode a 022 session umask gives. An
 * existing file keeps its own mode unless ReplacedMode::Session is passed, and a link is written
 * through. A copy killed midway must leave the target name absent or unchanged, and a program
 * started with spawn_in_session must see the session's umask.
 */
#include "util/user_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "integration/plugins/local_server.h"
#include "util/session_process.h"
#include "util/session_umask.h"

namespace trelvik::util {
namespace {

using testing::slurp;

// 07777 keeps the permission and special bits and drops the file type; lstat reads a link itself.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A program started by a desktop session with umask 022 that switched to its private one, as the
// program does at start.
class SessionUmask : public ::testing::Test {
 protected:
  // The order matters: 022 is set first, as a desktop session would, and use_private_umask then
  // switches away from it as the program does at start.
  void SetUp() override {
    previous_ = ::umask(022);
    use_private_umask();
  }
  void TearDown() override { ::umask(previous_); }
  // chmod after writing fixes the exact mode, so the umask in force does not decide a fixture
  // file's mode.
  std::filesystem::path file(const char* name, const std::string& text, mode_t mode) {
    auto path = dir_.path() / name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  testing::TempDir dir_;
  mode_t previous_ = 0;
};

TEST_F(SessionUmask, ANewFileGetsTheSessionsModeAndAReplacedOneKeepsItsOwn) {
  const auto source = file("source.mp3", "audio", 0600);
  // Each case gives the target name, the mode of a file already there (none for a new one) and the
  // mode expected after copying.
  const struct {
    const char* target;
    std::optional<mode_t> existing;
    mode_t after;
  } cases[] = {{"new.mp3", std::nullopt, 0644}, {"shared.mp3", 0644, 0644}, {"mine.mp3", 0600, 0600},
               {"group.mp3", 0640, 0640}};
  // For example, new.mp3 does not exist, so the copy gets 0644, which is 0666 under 022, while
  // group.mp3 keeps its 0640 even though the source is 0600.
  for (const auto& c : cases) {
    const auto target = dir_.path() / c.target;
    if (c.existing) file(c.target, "an older file", *c.existing);
    ASSERT_TRUE(copy_to_user_file(source, target)) << c.target;
    EXPECT_EQ(slurp(target), "audio") << c.target;
    EXPECT_EQ(mode_of(target), c.after) << c.target;
  }
  // Without a ReplacedMode, a new file is still created with the session's 0644.
  ASSERT_TRUE(write_user_file(dir_.path() / "entry.desktop", "[Desktop Entry]\n"));
  EXPECT_EQ(mode_of(dir_.path() / "entry.desktop"), 0644u);
  // Passing Session overrides the keep-the-old-mode rule, so this 0600 file becomes 0644.
  const auto rewritten = file("ours.desktop", "old", 0600);
  ASSERT_TRUE(write_user_file(rewritten, "new", ReplacedMode::Session));
  EXPECT_EQ(mode_of(rewritten), 0644u) << "a file written whole again gets the session's mode";
  EXPECT_EQ(mode_of(source), 0600u) << "the source is never changed";
}

TEST_F(SessionUmask, FoldersBelowTheBaseGetTheSessionsModeTheBaseItself0700) {
  const auto base = dir_.path() / "share";
  const auto folder = base / "icons" / "hicolor" / "16x16";
  // This creates share and three levels under it in one call.
  ASSERT_TRUE(make_user_folders(folder, base));
  EXPECT_EQ(mode_of(base), 0700u);
  for (const auto& made : {folder, folder.parent_path(), folder.parent_path().parent_path()})
    EXPECT_EQ(mode_of(made), 0755u) << made;
  ::chmod(folder.c_str(), 0750);
  // After chmod 0750, a second call must not reset the existing folder.
  ASSERT_TRUE(make_user_folders(folder, base));
  EXPECT_EQ(mode_of(folder), 0750u) << "an existing folder stays as it is";
  std::ofstream(base / "file") << "x";
  // A regular file where a folder level belongs makes the call fail instead of being replaced.
  EXPECT_FALSE(make_user_folders(base / "file" / "below", base));
}

TEST_F(SessionUmask, ALinkIsWrittenThroughAndTheSourceIsNeverItsOwnCopy) {
  const auto real = file("real.list", "old", 0644);
  std::filesystem::create_symlink(real, dir_.path() / "link.list");
  // The target's contents are rewritten, and the link stays a link.
  ASSERT_TRUE(write_user_file(dir_.path() / "link.list", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "link.list"));
  EXPECT_EQ(slurp(real), "new");

  const auto source = file("rec.mp3", "audio", 0600);
  // Copying a file onto itself is refused with file_exists and leaves the text intact; a missing
  // source fails without creating the target.
  auto refused = copy_to_user_file(source, source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(slurp(source), "audio");
  EXPECT_FALSE(copy_to_user_file(dir_.path() / "missing.mp3", dir_.path() / "out.mp3"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.mp3"));
}

// A copy cut short (here the process is killed by the file-size limit half way, as a quit that
// ends the process would) leaves the chosen name as it was: absent, or the older file.
TEST_F(SessionUmask, ACopyCutShortLeavesNoPartialFileUnderTheName) {
  const auto source = dir_.path() / "big.mp3";
  // The 1048576-byte source is far past the child's 64 KiB limit, so every copy is stopped
  // partway.
  std::ofstream(source) << std::string(1 << 20, 'a');
  const auto fresh = dir_.path() / "fresh.mp3";
  const auto older = file("older.mp3", "an older file", 0644);
  for (const auto& target : {fresh, older}) {
    // Only the forked child copies under the limit, so the kill ends it and not the test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the child before _exit
      // is reached.
      const rlimit limit{64 * 1024, 64 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      (void)copy_to_user_file(source, target);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy was cut short";
  }
  // Although both copies were killed, fresh.mp3 must not exist and older.mp3 must keep its old
  // text.
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(slurp(older), "an older file");
}

TEST_F(SessionUmask, AStartedProgramGetsTheSessionsUmask) {
  const auto out = dir_.path() / "umask";
  // sh prints its umask in four-digit octal, so 022 reads back as 0022 followed by a newline.
  std::string script = "umask > " + out.string();
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  // An empty environment is enough, because a umask is inherited across exec rather than read from
  // variables.
  char* envp[] = {nullptr};
  pid_t child = 0;
  ASSERT_EQ(spawn_in_session(&child, "/bin/sh", const_cast<char* const*>(argv), envp), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(slurp(out), "0022\n");
  // A program that cannot be found is reported as ENOENT in the return value instead of as a
  // started child.
  EXPECT_EQ(spawn_in_session(&child, "/nonexistent/program", const_cast<char* const*>(argv), envp), ENOENT);
}

}  // namespace
}  // namespace trelvik::util
