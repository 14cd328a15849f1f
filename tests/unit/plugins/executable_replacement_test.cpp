/*
 * Tests replace_executable, which puts new program bytes in place of an existing file, and
 * current_executable_path. The checks cover byte-exact content including a NUL, the permission
 * bits kept, no leftover temporary file, and an error with nothing created when the target does
 * not exist.
 */
#include "shell/plugins/updater/executable_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "integration/plugins/local_server.h"

namespace trelvik::shell::plugins {
namespace {

using trelvik::testing::slurp;

TEST(ReplaceExecutable, SwapsTheFileKeepingItsModeAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  auto target = dir.path() / "trelvik-desktop";
  std::ofstream(target) << "old program";
  ::chmod(target.c_str(), 0755);
  // The explicit length of 11 keeps the embedded NUL, which a plain string literal would cut off.
  const std::string next = std::string("new\0program", 11);
  ASSERT_TRUE(replace_executable(target, std::span(reinterpret_cast<const std::uint8_t*>(next.data()), next.size())));
  EXPECT_EQ(slurp(target), next);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Only the target is left in the folder, so nothing written during the swap remains beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()), 1);
}

TEST(ReplaceExecutable, AMissingProgramIsAnErrorAndNothingIsCreated) {
  testing::TempDir dir;
  auto target = dir.path() / "absent";
  const std::uint8_t byte = 1;
  auto result = replace_executable(target, std::span(&byte, 1));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "No pudimos instalar la actualización (programa actual): No existe el fichero o el "
            "directorio");
  // The failed call leaves the folder empty, with no target and no temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CurrentExecutablePath, NamesThisTestProgram) {
  auto path = current_executable_path();
  ASSERT_TRUE(path);
  // The running binary is this test program, plugins_unit_tests.
  EXPECT_EQ(path->filename(), "plugins_unit_tests");
}

}  // namespace
}  // namespace trelvik::shell::plugins
