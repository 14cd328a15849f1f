#include "shell/ipc_body.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gio/gunixinputstream.h>

#include "shell/file_handover.h"

namespace trelvik::shell {
namespace {

// A call's arguments: what the page sent comes through whole; a read that fails refuses the
// call instead of passing on what came before it (an unreadable descriptor, a folder here, fails
// its first read as a broken connection would).
TEST(IpcBody, ABodyComesWholeAndAFailedReadRefusesTheCall) {
  const std::string sent = R"({"id":"abc-1"})";
  GInputStream* whole = g_memory_input_stream_new_from_data(sent.data(), static_cast<gssize>(sent.size()), nullptr);
  auto body = read_call_body(whole, "read_recording");
  g_object_unref(whole);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(std::string(body->begin(), body->end()), sent);

  GInputStream* broken = g_unix_input_stream_new(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), TRUE);
  auto refused = read_call_body(broken, "read_recording");
  g_object_unref(broken);
  ASSERT_FALSE(refused.has_value()) << "a failed read passed on " << refused->size() << " bytes";
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_TRUE(refused.error().text.starts_with(
      "The arguments of the call read_recording could not be read: "))
      << refused.error().text;
}

// The page extension is loaded only from beside the program: when the program's own path cannot
// be read, or is not absolute, there is no folder (never one relative to the working directory).
TEST(PageExtensionFolder, OnlyBesideAProgramWhosePathIsKnown) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("trelvik-self-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink("/opt/trelvik/trelvik-desktop", dir / "absolute");
  std::filesystem::create_symlink("trelvik-desktop", dir / "relative");
  EXPECT_EQ(page_extension_folder(dir / "absolute").value_or("").string(),
            "/opt/trelvik/page-extensions");
  EXPECT_FALSE(page_extension_folder(dir / "missing").has_value());
  EXPECT_FALSE(page_extension_folder(dir / "relative").has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace trelvik::shell
