#include "shell/plugins/deep_link/scheme_registration.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "integration/plugins/local_server.h"

namespace trelvik::shell::plugins {
namespace {

using trelvik::testing::slurp;

using testing::TempDir;

// Asks xdg-utils, as a desktop would, which entry handles our scheme.
std::string query_default(const XdgFolders& folders) {
  std::string cmd = "env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_DATA_HOME=" +
                    folders.data_home.string() + " XDG_CONFIG_HOME=" + folders.config_home.string() +
                    " XDG_DATA_DIRS=" + folders.data_home.string() +
                    " xdg-mime query default x-scheme-handler/trelvik-desktop 2>&1";
  return testing::run_text(cmd);
}

// A 2 x 2 icon: red, green, blue and a see-through white.
const std::vector<std::uint8_t> kIconPixels{255, 0, 0, 255, 0, 255, 0, 255,
                                            0, 0, 255, 255, 255, 255, 255, 0};
const DesktopIcon kIcon{kIconPixels, 2};

TEST(SchemeRegistration, TheDesktopNamesOurEntryWithTheRunningProgram) {
  TempDir dir;
  XdgFolders folders{dir.path() / "data", dir.path() / "config"};
  const std::filesystem::path exe = "/opt/Trelvik Desktop/trelvik-desktop";
  ASSERT_TRUE(register_url_schemes_for_user({"trelvik-desktop"}, exe, folders, kIcon));
  EXPECT_EQ(query_default(folders), "trelvik-desktop.desktop\n");
  auto entry = slurp(folders.data_home / "applications" / "trelvik-desktop.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/Trelvik Desktop/trelvik-desktop\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/trelvik-desktop;\n"), std::string::npos) << entry;
  // The entry shows the program's icon, written into the user's icon theme as a PNG.
  const auto icon = folders.data_home / "icons/hicolor/2x2/apps/trelvik-desktop.png";
  EXPECT_NE(entry.find("Icon=" + icon.string() + "\n"), std::string::npos) << entry;
  GError* error = nullptr;
  GdkPixbuf* written = gdk_pixbuf_new_from_file(icon.c_str(), &error);
  ASSERT_NE(written, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(written), 2);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(written));
  const guchar* pixels = gdk_pixbuf_get_pixels(written);
  const int stride = gdk_pixbuf_get_rowstride(written);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels + stride, pixels + stride + 8),
            std::vector<std::uint8_t>(kIconPixels.begin() + 8, kIconPixels.end()));
  g_object_unref(written);

  // Without an icon the entry names none.
  XdgFolders bare{dir.path() / "bare-data", dir.path() / "bare-config"};
  ASSERT_TRUE(register_url_schemes_for_user({"trelvik-desktop"}, exe, bare, DesktopIcon{}));
  EXPECT_EQ(slurp(bare.data_home / "applications" / "trelvik-desktop.desktop").find("Icon="), std::string::npos);

  // The next start from another place rewrites the entry.
  ASSERT_TRUE(register_url_schemes_for_user({"trelvik-desktop"}, "/usr/local/bin/trelvik", folders, kIcon));
  entry = slurp(folders.data_home / "applications" / "trelvik-desktop.desktop");
  EXPECT_NE(entry.find("Exec=\"/usr/local/bin/trelvik\" %u\n"), std::string::npos) << entry;
  EXPECT_EQ(query_default(folders), "trelvik-desktop.desktop\n");
}

TEST(SchemeRegistration, KeepsTheUsersOtherDefaults) {
  TempDir dir;
  XdgFolders folders{dir.path() / "data", dir.path() / "config"};
  std::filesystem::create_directories(folders.config_home);
  std::ofstream(folders.config_home / "mimeapps.list")
      << "# mine\n[Default Applications]\ntext/html=firefox.desktop\n"
         "x-scheme-handler/trelvik-desktop=old.desktop\n\n[Added Associations]\nimage/png=gimp.desktop;\n";
  ASSERT_TRUE(register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", folders, kIcon));
  auto list = slurp(folders.config_home / "mimeapps.list");
  EXPECT_NE(list.find("# mine"), std::string::npos);
  EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos);
  EXPECT_NE(list.find("image/png=gimp.desktop;"), std::string::npos);
  EXPECT_NE(list.find("x-scheme-handler/trelvik-desktop=trelvik-desktop.desktop"), std::string::npos);
  EXPECT_EQ(list.find("old.desktop"), std::string::npos);
}

TEST(SchemeRegistration, ALinkedListIsWrittenThroughAndStaysALink) {
  TempDir dir;
  XdgFolders folders{dir.path() / "data", dir.path() / "config"};
  std::filesystem::create_directories(folders.config_home);
  std::filesystem::create_directories(dir.path() / "dotfiles");
  const auto real = dir.path() / "dotfiles" / "mimeapps.list";
  std::ofstream(real) << "[Default Applications]\ntext/html=firefox.desktop\n";
  std::filesystem::create_symlink(real, folders.config_home / "mimeapps.list");
  ASSERT_TRUE(register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", folders, kIcon));
  EXPECT_TRUE(std::filesystem::is_symlink(folders.config_home / "mimeapps.list"));
  auto list = slurp(real);
  EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos) << list;
  EXPECT_NE(list.find("x-scheme-handler/trelvik-desktop=trelvik-desktop.desktop"), std::string::npos) << list;
}

TEST(SchemeRegistration, FailuresAreReportedNotSwallowed) {
  TempDir dir;
  XdgFolders folders{dir.path() / "data", dir.path() / "config"};
  // A folder where the list should be: it can be neither read nor replaced.
  std::filesystem::create_directories(folders.config_home / "mimeapps.list");
  auto result = register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", folders, kIcon);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("mimeapps.list"), std::string::npos) << result.error();

  // The applications folder cannot be created below a file.
  std::ofstream(dir.path() / "file") << "x";
  XdgFolders blocked{dir.path() / "file", dir.path() / "config2"};
  EXPECT_FALSE(register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", blocked, kIcon));
}

}  // namespace
}  // namespace trelvik::shell::plugins
