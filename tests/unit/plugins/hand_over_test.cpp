/*
 * Tests the byte form of a hand-over and the folder where the running instance keeps its socket.
 * encode_hand_over writes a 4-byte big-endian count of texts (the working directory plus each
 * argument), then each text after its own 4-byte big-endian length. decode_hand_over has three
 * answers: an error for bytes it refuses, an empty optional while the bytes so far are only the
 * start of a hand-over, and the hand-over once it is complete. instance_folder is checked for its
 * path under XDG_RUNTIME_DIR, its 0700 mode and its refusal of a symbolic link.
 */
#include "shell/plugins/single_instance/hand_over.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "integration/plugins/local_server.h"
#include "shell/plugins/single_instance/instance_socket.h"

namespace trelvik::shell::plugins {
namespace {

using namespace std::string_literals;

// Every working directory and argument comes back as it was sent, whatever bytes it holds;
// while only part of a hand-over has arrived, the reader waits for more.
TEST(HandOver, CarriesEveryTextIntactAndWaitsForTheRestOfAPartOne) {
  struct Case {
    const char* what;
    HandOver hand_over;
  };
  const Case cases[] = {
      {"a deep link", {"/home/ana", {"/opt/trelvik", "trelvik-desktop://auth/callback?code=1"}}},
      {"a folder with bars", {"/home/ana/Música | Reuniones", {"/opt/trelvik", "trelvik-desktop://auth/callback"}}},
      {"an argument with bars", {"/", {"/opt/trelvik", "trelvik-desktop://auth/callback?state=a|b", "|"}}},
      {"no working directory", {"", {"/opt/trelvik"}}},
      {"no arguments", {"/tmp", {}}},
      {"empty arguments", {"/tmp", {"", "", ""}}},
      {"line ends, zero bytes and invalid UTF-8", {"/tmp/a\nb", {"x\0y"s, "\xff\xfe", "\r\n"}}},
      {"a long argument", {"/", {"/opt/trelvik", std::string(70'000, 'x')}}},
  };
  for (const auto& c : cases) {
    const std::string bytes = encode_hand_over(c.hand_over);
    auto back = decode_hand_over(bytes);
    // Both layers must hold: the outer result is not an error, and the inner optional carries a
    // complete hand-over.
    ASSERT_TRUE(back && *back) << c.what;
    EXPECT_EQ((*back)->cwd, c.hand_over.cwd) << c.what;
    EXPECT_EQ((*back)->argv, c.hand_over.argv) << c.what;
    // The step grows with the cut, 1 + cut/8. Every prefix up to 8 bytes is tried, then cuts 8,
    // 10, 12, 14, 16, 19 and so on, so the 70,000-byte case needs only about eighty more decodes.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 8) {
      auto part = decode_hand_over(std::string_view(bytes).substr(0, cut));
      // A prefix is never an error, even when the cut falls inside a length field; it only reads
      // as not yet complete.
      ASSERT_TRUE(part) << c.what << ", first " << cut << " bytes: " << part.error();
      EXPECT_FALSE(*part) << c.what << ": a hand-over out of its first " << cut << " bytes";
    }
  }
}

TEST(HandOver, CountsThenEachTextAfterItsLength) {
  // The count 3 covers the working directory and both arguments. The bar in "x|y" needs no
  // escaping because each text is framed by its length.
  EXPECT_EQ(encode_hand_over({"/a", {"p", "x|y"}}),
            "\0\0\0\3"s "\0\0\0\2/a"s "\0\0\0\1p"s "\0\0\0\3x|y"s);
  // Even an empty working directory is counted and framed, so the smallest hand-over is 8 bytes.
  EXPECT_EQ(encode_hand_over({"", {}}), "\0\0\0\1\0\0\0\0"s);
}

// What the running instance refuses: bytes that cannot be a hand-over, and one longer than it
// reads, known from its lengths before the bytes themselves arrive.
TEST(HandOver, RefusesWhatCannotBeAHandOver) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"no texts, not even the working directory", "\0\0\0\0"s},
      {"a byte after its end", encode_hand_over({"/", {"p"}}) + "x"},
      {"a second hand-over after the first", encode_hand_over({"/", {}}) + encode_hand_over({"/", {}})},
      {"a text longer than the limit", "\0\0\0\1\0\x10\0\1"s},
      {"texts that together pass the limit", "\0\0\0\2\0\x08\0\0"s + std::string(0x80000, 'a') + "\0\x08\0\0"s},
      {"more texts than could fit", "\x7f\xff\xff\xff"s},
      {"more bytes than the limit", "\0\0\0\1\0\x10\0\0"s + std::string(kMaxHandOverBytes, 'a')},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_hand_over(c.bytes)) << c.what;
  // Right at the limit it is still read.
  const std::string widest = encode_hand_over({std::string(kMaxHandOverBytes - 8, 'a'), {}});
  ASSERT_EQ(widest.size(), kMaxHandOverBytes);
  auto read = decode_hand_over(widest);
  EXPECT_TRUE(read && *read);
}

TEST(InstanceFolder, IsCreatedPrivateAndTightenedWhenOthersCouldEnter) {
  testing::TempDir dir;
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = before ? before : "";
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  // With XDG_RUNTIME_DIR set, the folder is that directory plus the identifier, created with mode
  // 0700.
  auto folder = instance_folder("com.trelvik.desktop");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir.path() / "com.trelvik.desktop");
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ::chmod(folder->c_str(), 0755);
  // A second call finds the folder opened to 0755 and sets it back to 0700 rather than refusing
  // it.
  ASSERT_TRUE(instance_folder("com.trelvik.desktop"));
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A symbolic link in its place is not followed.
  std::filesystem::create_directory(dir.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "linked");
  // "linked" points at a real folder, yet it is refused.
  EXPECT_FALSE(instance_folder("linked"));
  if (before) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace trelvik::shell::plugins
