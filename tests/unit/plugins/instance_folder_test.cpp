// Where the instance lock and socket live when the session has no runtime folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "integration/plugins/local_server.h"
#include "shell/plugins/single_instance/instance_socket.h"

namespace trelvik::shell::plugins {
namespace {

// Sets (or with nullopt removes) one environment variable for the test's life.
class ScopedEnv {
 public:
  // The previous value is copied into before_ at once, because the pointer getenv returns may not
  // survive the setenv that follows.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (before_) ::setenv(name_, before_->c_str(), 1); else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> before_;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  // lstat reports a symbolic link itself rather than its target.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so any stray one fails the
  // comparison with 0700.
  return info.st_mode & 07777;
}

constexpr const char* kIdentifier = "com.trelvik.desktop.dev";

TEST(InstanceFolderWithoutRuntimeFolder, IsAPrivateFolderInTheUsersCache) {
  testing::TempDir dir;
  // A umask of 022 would let new folders be 0755, so the 0700 checks below show the mode is set
  // explicitly.
  const mode_t umask_before = ::umask(022);
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  struct Case {
    const char* what;
    std::optional<std::string> xdg_cache;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"XDG_CACHE_HOME", (dir.path() / "xdg-cache").string(), dir.path() / "xdg-cache" / kIdentifier / "instance"},
      {"no XDG_CACHE_HOME", std::nullopt, dir.path() / "home" / ".cache" / kIdentifier / "instance"},
      {"a relative XDG_CACHE_HOME", "relative/cache", dir.path() / "home" / ".cache" / kIdentifier / "instance"},
  };
  ScopedEnv home("HOME", (dir.path() / "home").string());
  for (const Case& c : cases) {
    ScopedEnv cache("XDG_CACHE_HOME", c.xdg_cache);
    auto folder = instance_folder(kIdentifier);
    ASSERT_TRUE(folder) << c.what << ": " << folder.error();
    EXPECT_EQ(*folder, c.expected) << c.what;
    EXPECT_EQ(mode_of(*folder), 0700u) << c.what;
    // The application's folder above "instance" must be private too.
    EXPECT_EQ(mode_of(folder->parent_path()), 0700u) << c.what << ": the application's cache folder";
  }
  ::umask(umask_before);
}

TEST(InstanceFolderWithoutRuntimeFolder, AFolderAnotherUserMadeInTheTemporaryFolderDoesNotStopUs) {
  // chown to another user works only as root.
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  testing::TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  // The name the instance folder had in the shared temporary folder, taken by someone else (an
  // identifier of this test's own, so that no real program's folder is touched).
  const std::string identifier = "trelvik-instance-test-" + std::to_string(::getpid());
  // This name is the identifier, a dash and the user id, in the system temporary folder.
  const auto planted = std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()));
  // create_directory returns false when the folder already exists, which would leave another run's
  // folder in the way.
  ASSERT_TRUE(std::filesystem::create_directory(planted)) << planted << " exists already";
  ASSERT_EQ(::chown(planted.c_str(), 4321, 4321), 0);
  // The planted folder of uid 4321 must not make the lookup fail; it falls back to the cache
  // folder.
  auto folder = instance_folder(identifier);
  // The planted folder is removed before any assertion can end the test.
  std::filesystem::remove(planted);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir.path() / "cache" / identifier / "instance");
}

TEST(InstanceFolderWithoutRuntimeFolder, ACacheFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  testing::TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  const auto taken = dir.path() / "cache" / kIdentifier;
  std::filesystem::create_directories(taken);
  ::chmod(taken.c_str(), 0777);
  ASSERT_EQ(::chown(taken.c_str(), 4321, 4321), 0);
  auto folder = instance_folder(kIdentifier);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "La carpeta " + taken.string() + " no es de este usuario.");
}

}  // namespace
}  // namespace trelvik::shell::plugins
