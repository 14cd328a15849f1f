#include "shell/plugins/single_instance/hand_over.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "integration/plugins/local_server.h"
#include "shell/plugins/single_instance/instance_socket.h"

namespace trelvik::shell::plugins {
namespace {

TEST(HandOver, TextIsCwdAndArgumentsJoinedByBarsEndedByZero) {
  HandOver h{"/home/ana", {"/opt/trelvik", "trelvik-desktop://auth/callback?code=1"}};
  const std::string text = encode_hand_over(h);
  EXPECT_EQ(text, std::string("/home/ana|/opt/trelvik|trelvik-desktop://auth/callback?code=1\0", 62));
  auto back = decode_hand_over(std::string_view(text).substr(0, text.size() - 1));
  EXPECT_EQ(back.cwd, h.cwd);
  EXPECT_EQ(back.argv, h.argv);
}

TEST(HandOver, EdgeForms) {
  EXPECT_EQ(encode_hand_over({"", {}}), std::string(1, '\0'));
  auto empty_cwd = decode_hand_over("|/opt/trelvik");
  EXPECT_EQ(empty_cwd.cwd, "");
  EXPECT_EQ(empty_cwd.argv, (std::vector<std::string>{"/opt/trelvik"}));
  // An argument with "|" arrives split in two.
  auto split = decode_hand_over(encode_hand_over({"/", {"p", "a|b"}}).c_str());
  EXPECT_EQ(split.argv, (std::vector<std::string>{"p", "a", "b"}));
}

TEST(InstanceFolder, IsCreatedPrivateAndTightenedWhenOthersCouldEnter) {
  testing::TempDir dir;
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = before ? before : "";
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  auto folder = instance_folder("com.trelvik.desktop");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir.path() / "com.trelvik.desktop");
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ::chmod(folder->c_str(), 0755);
  ASSERT_TRUE(instance_folder("com.trelvik.desktop"));
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A symbolic link in its place is not followed.
  std::filesystem::create_directory(dir.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "linked");
  EXPECT_FALSE(instance_folder("linked"));
  if (before) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace trelvik::shell::plugins
