/*
 * Tests the per-user registration of a URL scheme handler against temporary XDG data and config
 * folders: the desktop entry and icon it writes, how it edits mimeapps.list, which failed steps it
 * reports and which file modes it leaves. Each test calls register_url_schemes_for_user with the
 * schemes, an executable path, the folders, an icon and sometimes a DesktopRegistration. It then
 * reads the files back with slurp and asks xdg-mime, through query_default, which entry the
 * desktop now picks. The call returns a vector of texts, one per failed step, so an empty vector
 * (kNoFailure) means every step succeeded.
 */
#include "shell/plugins/deep_link/scheme_registration.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "integration/plugins/local_server.h"
#include "util/session_umask.h"

namespace trelvik::shell::plugins {
namespace {

using trelvik::testing::slurp;

using testing::TempDir;

// Asks xdg-utils, as a desktop would, which entry handles our scheme.
std::string query_default(const XdgFolders& folders) {
  // env -i empties the environment so that only the temporary folders decide the answer. HOME
  // points at a path that does not exist so the user's real configuration cannot leak in, and
  // XDG_DATA_DIRS is set to data_home so system-wide entries are not seen. 2>&1 folds any error
  // message into the output, so a failing query shows up in the comparison instead of as an empty
  // string.
  std::string cmd = "env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_DATA_HOME=" +
                    folders.data_home.string() + " XDG_CONFIG_HOME=" + folders.config_home.string() +
                    " XDG_DATA_DIRS=" + folders.data_home.string() +
                    " xdg-mime query default x-scheme-handler/trelvik-desktop 2>&1";
  // A match needs exactly the entry's file name followed by the newline xdg-mime prints.
  return testing::run_text(cmd);
}

// A 2 x 2 icon: red, green, blue and a see-through white.
const std::vector<std::uint8_t> kIconPixels{255, 0, 0, 255, 0, 255, 0, 255,
                                            0, 0, 255, 255, 255, 255, 255, 0};
// The 2 is borne out below, both as the written icon's width and as the 2x2 folder of the hicolor
// theme that the icon is filed under.
const DesktopIcon kIcon{kIconPixels, 2};
// Comparing the returned failures with an empty vector makes gtest print any failure texts when
// the registration reports one.
const std::vector<std::string> kNoFailure;

// Keeps the setuid, setgid and sticky bits along with the permissions (07777). It answers 0 when
// stat fails, so a missing path fails every expected mode instead of throwing.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The executable path holds a space, so the entry has to quote it in its Exec line, ahead of the
// %u placeholder.
TEST(SchemeRegistration, TheDesktopNamesOurEntryWithTheRunningProgram) {
  TempDir dir;
  XdgFolders folders{dir.path() / "data", dir.path() / "config", {}};
  const std::filesystem::path exe = "/opt/Trelvik Desktop/trelvik-desktop";
  // ASSERT rather than EXPECT, because every later check reads files that a failed registration
  // may not have written.
  ASSERT_EQ(kNoFailure, register_url_schemes_for_user({"trelvik-desktop"}, exe, folders, kIcon));
  EXPECT_EQ(query_default(folders), "trelvik-desktop.desktop\n");
  auto entry = slurp(folders.data_home / "applications" / "trelvik-desktop.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/Trelvik Desktop/trelvik-desktop\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/trelvik-desktop;\n"), std::string::npos) << entry;
  // The entry shows the program's icon, written into the user's icon theme as a PNG.
  const auto icon = folders.data_home / "icons/hicolor/2x2/apps/trelvik-desktop.png";
  EXPECT_NE(entry.find("Icon=" + icon.string() + "\n"), std::string::npos) << entry;
  GError* error = nullptr;
  // Loading the file with gdk-pixbuf proves it is a readable image, not only that the file exists.
  GdkPixbuf* written = gdk_pixbuf_new_from_file(icon.c_str(), &error);
  ASSERT_NE(written, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(written), 2);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(written));
  const guchar* pixels = gdk_pixbuf_get_pixels(written);
  // Rows may be padded, so the second row starts at pixels + stride rather than at pixels + 8. Its
  // 8 bytes are 2 pixels of 4 channels each, the blue one and the see-through white one, matched
  // against kIconPixels from index 8. This shows the alpha channel survived the write.
  const int stride = gdk_pixbuf_get_rowstride(written);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels + stride, pixels + stride + 8),
            std::vector<std::uint8_t>(kIconPixels.begin() + 8, kIconPixels.end()));
  // The caller owns the pixbuf that gdk_pixbuf_new_from_file returns, so it is released here.
  g_object_unref(written);

  // Without an icon the entry names none.
  XdgFolders bare{dir.path() / "bare-data", dir.path() / "bare-config", {}};
  // A default-constructed DesktopIcon stands for no icon. Folders of their own keep the first
  // registration's icon from being seen.
  ASSERT_EQ(kNoFailure, register_url_schemes_for_user({"trelvik-desktop"}, exe, bare, DesktopIcon{}));
  EXPECT_EQ(slurp(bare.data_home / "applications" / "trelvik-desktop.desktop").find("Icon="), std::string::npos);

  // The next start from another place rewrites the entry.
  ASSERT_EQ(kNoFailure, register_url_schemes_for_user({"trelvik-desktop"}, "/usr/local/bin/trelvik", folders, kIcon));
  entry = slurp(folders.data_home / "applications" / "trelvik-desktop.desktop");
  EXPECT_NE(entry.find("Exec=\"/usr/local/bin/trelvik\" %u\n"), std::string::npos) << entry;
  EXPECT_EQ(query_default(folders), "trelvik-desktop.desktop\n");
}

// The seeded list holds a comment, another type's default, an older handler for our scheme and a
// second section, and all but that handler must survive.
TEST(SchemeRegistration, KeepsTheUsersOtherDefaults) {
  TempDir dir;
  XdgFolders folders{dir.path() / "data", dir.path() / "config", {}};
  std::filesystem::create_directories(folders.config_home);
  std::ofstream(folders.config_home / "mimeapps.list")
      << "# mine\n[Default Applications]\ntext/html=firefox.desktop\n"
         "x-scheme-handler/trelvik-desktop=old.desktop\n\n[Added Associations]\nimage/png=gimp.desktop;\n";
  ASSERT_EQ(kNoFailure, register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", folders, kIcon));
  auto list = slurp(folders.config_home / "mimeapps.list");
  EXPECT_NE(list.find("# mine"), std::string::npos);
  EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos);
  EXPECT_NE(list.find("image/png=gimp.desktop;"), std::string::npos);
  EXPECT_NE(list.find("x-scheme-handler/trelvik-desktop=trelvik-desktop.desktop"), std::string::npos);
  // The old handler is gone, so our key replaced it rather than being added beside it.
  EXPECT_EQ(list.find("old.desktop"), std::string::npos);
}

// mimeapps.list is a symbolic link into another folder, and the registration must write through it
// to the real file.
TEST(SchemeRegistration, ALinkedListIsWrittenThroughAndStaysALink) {
  TempDir dir;
  XdgFolders folders{dir.path() / "data", dir.path() / "config", {}};
  std::filesystem::create_directories(folders.config_home);
  std::filesystem::create_directories(dir.path() / "dotfiles");
  const auto real = dir.path() / "dotfiles" / "mimeapps.list";
  std::ofstream(real) << "[Default Applications]\ntext/html=firefox.desktop\n";
  std::filesystem::create_symlink(real, folders.config_home / "mimeapps.list");
  ASSERT_EQ(kNoFailure, register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", folders, kIcon));
  // is_symlink looks at the link itself, so this fails if the link was replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(folders.config_home / "mimeapps.list"));
  auto list = slurp(real);
  EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos) << list;
  EXPECT_NE(list.find("x-scheme-handler/trelvik-desktop=trelvik-desktop.desktop"), std::string::npos) << list;
}

TEST(SchemeRegistration, AFailedStepIsReportedAndTheOthersStillDone) {
  TempDir dir;
  XdgFolders folders{dir.path() / "data", dir.path() / "config", {}};
  // A folder where the list should be: it can be neither read nor replaced, the entry is written.
  std::filesystem::create_directories(folders.config_home / "mimeapps.list");
  auto failures = register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", folders, kIcon);
  // Exactly one failure: only the list step failed, and the entry and icon were still written.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("mimeapps.list"), std::string::npos) << failures[0];
  EXPECT_TRUE(std::filesystem::exists(folders.data_home / "applications" / "trelvik-desktop.desktop"));

  // The applications folder cannot be created below a file: no default names a missing entry.
  std::ofstream(dir.path() / "file") << "x";
  // data_home is a regular file, so neither the applications nor the icons folder can be made
  // below it.
  XdgFolders blocked{dir.path() / "file", dir.path() / "config2", {}};
  failures = register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", blocked, kIcon);
  EXPECT_EQ(failures.size(), 2u) << "the icon and the entry";
  // With the entry missing, no list is written at all, so no default names an entry that does not
  // exist.
  EXPECT_FALSE(std::filesystem::exists(blocked.config_home / "mimeapps.list"));
}

// A list that a strict reader refuses is edited all the same, every line of it kept.
TEST(SchemeRegistration, AListWithABrokenLineKeepsItAndGetsOurDefault) {
  TempDir dir;
  XdgFolders folders{dir.path() / "data", dir.path() / "config", {}};
  std::filesystem::create_directories(folders.config_home);
  // A line without an equals sign inside Default Applications, and a blank line before the next
  // section.
  const std::string before =
      "[Default Applications]\ntext/html=firefox.desktop\nthis line has no equals sign\n\n"
      "[Added Associations]\nimage/png=gimp.desktop;\n";
  std::ofstream(folders.config_home / "mimeapps.list") << before;
  ASSERT_EQ(kNoFailure, register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", folders, kIcon));
  // The whole text is compared: our key goes at the end of the Default Applications section,
  // before the blank line, and every other byte stays as it was.
  EXPECT_EQ(slurp(folders.config_home / "mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\nthis line has no equals sign\n"
            "x-scheme-handler/trelvik-desktop=trelvik-desktop.desktop\n\n"
            "[Added Associations]\nimage/png=gimp.desktop;\n");
  // xdg-mime still finds our entry in the edited list.
  EXPECT_EQ(query_default(folders), "trelvik-desktop.desktop\n");
}

// Under the usual umask 022 of a desktop session (the program itself works under 077): what is
// written for the desktop is readable as the user's other files are, an XDG base folder the
// registration makes is 0700, a list the user keeps private stays so, and our own entry left
// private by an earlier version is mended.
TEST(SchemeRegistration, WritesWithTheSessionsModesAndKeepsAReplacedFilesMode) {
  TempDir dir;
  XdgFolders folders{dir.path() / "data", dir.path() / "config", {}};
  std::filesystem::create_directories(dir.path() / "private");
  // kept uses a config folder that already exists, so the registration does not create it, and its
  // list and entry are seeded with mode 0600.
  XdgFolders kept{dir.path() / "data2", dir.path() / "private", {}};
  // The temporary stream is closed at the end of the statement, so the file exists and is complete
  // before chmod runs.
  std::ofstream(kept.config_home / "mimeapps.list") << "[Default Applications]\n";
  ::chmod((kept.config_home / "mimeapps.list").c_str(), 0600);
  // An entry that an earlier version left private.
  std::filesystem::create_directories(kept.data_home / "applications");
  std::ofstream(kept.data_home / "applications" / "trelvik-desktop.desktop") << "[Desktop Entry]\n";
  ::chmod((kept.data_home / "applications" / "trelvik-desktop.desktop").c_str(), 0600);
  // umask returns the previous mask, which is put back once both registrations have run, so later
  // tests in the process see the usual mask.
  const mode_t before = ::umask(022);
  trelvik::util::use_private_umask();
  // Two runs: folders where nothing exists yet, and kept where the list and our entry already
  // exist.
  auto failures = register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", folders, kIcon);
  auto kept_failures = register_url_schemes_for_user({"trelvik-desktop"}, "/opt/t", kept, kIcon);
  ::umask(before);
  ASSERT_EQ(failures, kNoFailure);
  ASSERT_EQ(kept_failures, kNoFailure);
  const auto& data = folders.data_home;
  // Each expected mode: base folders created by the registration are 0700, folders and files
  // written for the desktop are 0755 and 0644, the user's private list keeps 0600, and our own
  // earlier private entry comes back as 0644.
  const struct {
    std::filesystem::path path;
    mode_t mode;
  } cases[] = {
      {data, 0700},
      {folders.config_home, 0700},
      {data / "applications", 0755},
      {data / "applications" / "trelvik-desktop.desktop", 0644},
      {data / "icons", 0755},
      {data / "icons/hicolor/2x2/apps", 0755},
      {data / "icons/hicolor/2x2/apps/trelvik-desktop.png", 0644},
      {folders.config_home / "mimeapps.list", 0644},
      {kept.config_home / "mimeapps.list", 0600},
      {kept.data_home / "applications" / "trelvik-desktop.desktop", 0644},
  };
  // Streaming the path into the failure message names which case had the wrong mode.
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
}

// The development build beside an installed program: its own entry, and the scheme's default
// only where no program holds it (a default naming a removed entry holds nothing).
TEST(SchemeRegistration, ABuildBesideTheInstalledOneLeavesItsDefault) {
  // Registers under the entry name trelvik-desktop-dev. The cases below show that it takes the
  // scheme's default only where no existing entry holds it.
  const DesktopRegistration beside{"trelvik-desktop-dev", false};
  // Each case has a list text, whether the installed program's entry file exists, and the default
  // expected afterwards.
  const struct {
    const char* name;
    std::string list;
    bool installed_entry;
    const char* default_after;
  } cases[] = {
      {"held by the installed program", "[Default Applications]\nx-scheme-handler/trelvik-desktop=trelvik-desktop.desktop\n",
       true, "trelvik-desktop.desktop"},
      {"no default", "[Default Applications]\ntext/html=firefox.desktop\n", true, "trelvik-desktop-dev.desktop"},
      {"no list", "", true, "trelvik-desktop-dev.desktop"},
      {"a removed program", "[Default Applications]\nx-scheme-handler/trelvik-desktop=trelvik-desktop.desktop\n",
       false, "trelvik-desktop-dev.desktop"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so no case sees another's files.
    TempDir dir;
    XdgFolders folders{dir.path() / "data", dir.path() / "config", {}};
    std::filesystem::create_directories(folders.config_home);
    std::filesystem::create_directories(folders.data_home / "applications");
    const auto installed = folders.data_home / "applications" / "trelvik-desktop.desktop";
    const std::string installed_text = "[Desktop Entry]\nType=Application\nName=Trelvik\nExec=/bin/true %u\n";
    // Without the installed entry, the "a removed program" case leaves the list's default naming a
    // file that is missing.
    if (c.installed_entry) std::ofstream(installed) << installed_text;
    // An empty list text means no mimeapps.list file at all.
    if (!c.list.empty()) std::ofstream(folders.config_home / "mimeapps.list") << c.list;
    ASSERT_EQ(kNoFailure, register_url_schemes_for_user({"trelvik-desktop"}, "/work/build/trelvik-desktop-dev",
                                                        folders, kIcon, beside)) << c.name;
    EXPECT_EQ(query_default(folders), std::string(c.default_after) + "\n") << c.name;
    auto own = slurp(folders.data_home / "applications" / "trelvik-desktop-dev.desktop");
    EXPECT_NE(own.find("Exec=\"/work/build/trelvik-desktop-dev\" %u"), std::string::npos) << c.name << own;
    // The icon is filed under the dev entry's name, beside any icon the installed program has.
    EXPECT_TRUE(std::filesystem::exists(folders.data_home / "icons/hicolor/2x2/apps/trelvik-desktop-dev.png"));
    if (c.installed_entry) {
      // The installed program's entry stays byte for byte as it was.
      EXPECT_EQ(slurp(installed), installed_text) << c.name;
    }
  }
}

}  // namespace
}  // namespace trelvik::shell::plugins
