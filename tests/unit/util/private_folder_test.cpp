/*
 * Checks two folder-privacy helpers under a fixed 022 umask. make_private_folder creates a path
 * with its missing parents as 0700 and tightens an existing folder. It refuses a symlink, a
 * regular file or a folder owned by someone else, and leaves each refused path as it was.
 * make_private_below strips group and other bits from everything beneath a root. It leaves the
 * root, and anything reached through a link, unchanged.
 */
#include "util/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "integration/plugins/local_server.h"

namespace trelvik::util {
namespace {

// Masking with 07777 drops the file-type bits and keeps permissions plus setuid, setgid and
// sticky, so a folder compares equal to 0700u; lstat reports a link itself rather than its target.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void write(const std::filesystem::path& path, mode_t mode) {
  // The temporary stream is flushed and closed at the end of this statement, so the file exists
  // before chmod sets its exact mode regardless of the umask.
  std::ofstream(path) << "x";
  ::chmod(path.c_str(), mode);
}

// The usual umask of a desktop session, whatever the test runner's is.
class LooseUmask : public ::testing::Test {
 protected:
  // With 022, freshly created folders come out 0755, so a 0700 result can only come from the code
  // under test; TearDown puts the runner's own umask back.
  void SetUp() override { previous_ = ::umask(022); }
  void TearDown() override { ::umask(previous_); }
  testing::TempDir dir_;
  mode_t previous_ = 0;
};

using PrivateFolder = LooseUmask;
using PrivateBelow = LooseUmask;

TEST_F(PrivateFolder, IsMadeWithItsMissingParentsForTheOwnerOnly) {
  const auto folder = dir_.path() / "cache" / "com.trelvik.desktop" / "instance";
  ASSERT_TRUE(make_private_folder(folder));
  // Every level that did not exist before, not only the last, must end 0700.
  for (const auto& made : {folder, folder.parent_path(), folder.parent_path().parent_path()})
    EXPECT_EQ(mode_of(made), 0700u) << made;
  EXPECT_TRUE(make_private_folder(folder)) << "making it again is fine";
}

TEST_F(PrivateFolder, AnExistingOneOthersCouldEnterIsTightened) {
  const auto folder = dir_.path() / "data";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  // An existing 0755 folder becomes 0700: group and others lose read and search, and the owner
  // keeps all three bits.
  ASSERT_TRUE(make_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(PrivateFolder, ALinkOrAFileInItsPlaceIsRefusedAndLeftAlone) {
  const auto elsewhere = dir_.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  std::filesystem::create_directory_symlink(elsewhere, dir_.path() / "linked");
  auto linked = make_private_folder(dir_.path() / "linked");
  // The refusal must not chmod through the link, so the target keeps 0755, and the error names the
  // link's own path.
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "La carpeta " + (dir_.path() / "linked").string() + " no es de este usuario.");
  EXPECT_EQ(mode_of(elsewhere), 0755u);

  write(dir_.path() / "file", 0644);
  // A regular file at the path is refused as well, rather than being replaced by a folder.
  EXPECT_FALSE(make_private_folder(dir_.path() / "file"));
}

TEST_F(PrivateFolder, AnotherUsersFolderIsRefused) {
  // Only root can chown a folder to a different uid, so an unprivileged run skips this case.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const auto folder = dir_.path() / "taken";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  // 4321 is simply a uid and gid other than root's, the user running this case.
  ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0);
  auto refused = make_private_folder(folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "La carpeta " + folder.string() + " no es de este usuario.");
  // Because the folder is refused, its 0777 mode is left untouched.
  EXPECT_EQ(mode_of(folder), 0777u);
}

TEST_F(PrivateBelow, TakesGroupAndOthersAccessFromEveryLevelAndKeepsTheOwners) {
  const auto root = dir_.path() / "data";
  std::filesystem::create_directories(root / "recordings" / "nested");
  for (const auto& folder : {root, root / "recordings", root / "recordings" / "nested"})
    ::chmod(folder.c_str(), 0755);
  write(root / "recordings" / "18c2f0a1b2c-0.mp3", 0644);
  write(root / "recordings" / "18c2f0a1b2c-0.json", 0664);
  write(root / "recordings" / "nested" / "tool", 0755);
  write(root / "recordings" / "already", 0600);
  write(root / "recordings" / "read-only", 0444);

  // Each level below root is stripped of group and other bits, so 0755 becomes 0700 and 0644
  // becomes 0600.
  make_private_below(root);

  EXPECT_EQ(mode_of(root), 0755u) << "the root is the caller's to make private";
  EXPECT_EQ(mode_of(root / "recordings"), 0700u);
  EXPECT_EQ(mode_of(root / "recordings" / "nested"), 0700u);
  EXPECT_EQ(mode_of(root / "recordings" / "18c2f0a1b2c-0.mp3"), 0600u);
  EXPECT_EQ(mode_of(root / "recordings" / "18c2f0a1b2c-0.json"), 0600u);
  // An executable file keeps its owner execute bit, so 0755 becomes 0700 for it just as for a
  // folder.
  EXPECT_EQ(mode_of(root / "recordings" / "nested" / "tool"), 0700u);
  EXPECT_EQ(mode_of(root / "recordings" / "already"), 0600u);
  // Owner bits are never added, so 0444 becomes 0400 and a read-only file stays read-only.
  EXPECT_EQ(mode_of(root / "recordings" / "read-only"), 0400u);
}

TEST_F(PrivateBelow, LinksAreNeitherFollowedNorChanged) {
  const auto root = dir_.path() / "data";
  const auto outside = dir_.path() / "outside";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(outside);
  ::chmod(outside.c_str(), 0755);
  write(outside / "shared.txt", 0644);
  std::filesystem::create_symlink(outside / "shared.txt", root / "file-link");
  std::filesystem::create_directory_symlink(outside, root / "folder-link");

  // Both links sit inside root but point outside it.
  make_private_below(root);

  // The outside folder and file keep 0755 and 0644, which shows neither link was followed.
  EXPECT_EQ(mode_of(outside), 0755u);
  EXPECT_EQ(mode_of(outside / "shared.txt"), 0644u);
}

TEST_F(PrivateBelow, AMissingRootIsNothingToDo) {
  // A root that does not exist is not created, and no error is raised.
  make_private_below(dir_.path() / "never-made");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "never-made"));
}

}  // namespace
}  // namespace trelvik::util
