/*
 * Tests the desktop-integration helpers: picking a deep link out of argv, editing mimeapps.list
 * text so this app becomes the scheme's default handler, building a desktop entry's Exec line, and
 * vetting URLs before they are opened. Each helper takes and returns plain values, so each test is
 * a table of inputs with their expected results.
 */
#include <gtest/gtest.h>

#include "shell/plugins/deep_link/deep_link_url.h"
#include "shell/plugins/deep_link/mimeapps_list.h"
#include "shell/plugins/deep_link/scheme_registration.h"
#include "shell/plugins/shell_open/open_url.h"

namespace trelvik::shell::plugins {
namespace {

TEST(DeepLinkFromCommandLine, OnlyOneAbsoluteUrlOfAConfiguredScheme) {
  const std::vector<std::string> schemes = {"trelvik-desktop"};
  const std::string url = "trelvik-desktop://auth/callback?code=abc";
  struct Case {
    std::vector<std::string> argv;
    bool handled;
  };
  // A link is taken only when exactly one argument follows the program name and it is an absolute
  // URL whose scheme matches a configured one, ignoring case. A longer scheme, a second copy of
  // the URL, a relative text, an option or an empty argument is refused.
  const Case cases[] = {
      {{"/opt/trelvik", url}, true},
      {{"/opt/trelvik", "TRELVIK-DESKTOP://auth/callback"}, true},
      {{"/opt/trelvik"}, false},
      {{}, false},
      {{"/opt/trelvik", url, url}, false},
      {{"/opt/trelvik", "https://www.trelvik.com/auth/callback"}, false},
      {{"/opt/trelvik", "trelvik-desktopx://auth"}, false},
      {{"/opt/trelvik", "auth/callback?code=abc"}, false},
      {{"/opt/trelvik", "--automation"}, false},
      {{"/opt/trelvik", ""}, false},
  };
  for (const auto& c : cases) {
    auto link = deep_link_from_command_line(c.argv, schemes);
    EXPECT_EQ(link.has_value(), c.handled) << (c.argv.size() > 1 ? c.argv[1] : "(none)");
    if (link) {
      EXPECT_EQ(*link, c.argv[1]) << "the URL travels exactly as given";
    }
  }
  // With no configured schemes, nothing is taken as a deep link.
  EXPECT_FALSE(deep_link_from_command_line({"/opt/trelvik", url}, {}));
}

TEST(MimeappsList, OurDefaultIsSetAndEveryOtherLineKept) {
  const std::string ours = "x-scheme-handler/trelvik-desktop=trelvik-desktop.desktop\n";
  struct Case {
    const char* name;
    std::string before, after;
  };
  // The entry goes into [Default Applications] after that group's last non-blank line. It replaces
  // an earlier line with the same key, even one with spaces around "=" and a list value. If the
  // group is missing, it is added at the end after a blank line. Other groups, comments and lines
  // without "=" are kept as they are.
  const Case cases[] = {
      {"an empty list", "", "[Default Applications]\n" + ours},
      {"a line without \"=\" and a stray word",
       "[Default Applications]\ntext/html=firefox.desktop\nno equals here\n\n[Added Associations]\nx\n",
       "[Default Applications]\ntext/html=firefox.desktop\nno equals here\n" + ours +
           "\n[Added Associations]\nx\n"},
      {"an older default, spaced and with a list",
       "# mine\n[Default Applications]\nx-scheme-handler/trelvik-desktop = old.desktop;other.desktop;\na=b\n",
       "# mine\n[Default Applications]\n" + ours + "a=b\n"},
      {"no defaults group", "[Added Associations]\nimage/png=gimp.desktop;",
       "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\n" + ours},
      {"the key in another group only", "[Removed Associations]\nx-scheme-handler/trelvik-desktop=a.desktop\n"
       "[Default Applications]\n",
       "[Removed Associations]\nx-scheme-handler/trelvik-desktop=a.desktop\n[Default Applications]\n" + ours},
      {"a commented-out default", "[Default Applications]\n#x-scheme-handler/trelvik-desktop=a.desktop\n",
       "[Default Applications]\n#x-scheme-handler/trelvik-desktop=a.desktop\n" + ours},
  };
  for (const auto& c : cases) {
    const auto after = with_default_entry(c.before, "x-scheme-handler/trelvik-desktop", "trelvik-desktop.desktop");
    EXPECT_EQ(after, c.after) << c.name;
    EXPECT_EQ(default_entry(after, "x-scheme-handler/trelvik-desktop"), "trelvik-desktop.desktop") << c.name;
  }
}

TEST(MimeappsList, TheDefaultIsTheFirstEntryOfTheLastLineInTheDefaultsGroup) {
  const std::string type = "x-scheme-handler/trelvik-desktop";
  // The value is split on ";" and trimmed, so " a.desktop;b.desktop" gives a.desktop.
  EXPECT_EQ(default_entry("[Default Applications]\nx-scheme-handler/trelvik-desktop= a.desktop;b.desktop\n", type),
            "a.desktop");
  // When the key appears twice, the later line wins; the broken line between them is skipped.
  EXPECT_EQ(default_entry("[Default Applications]\nx-scheme-handler/trelvik-desktop=a.desktop\nbroken\n"
                          "x-scheme-handler/trelvik-desktop=b.desktop\n", type), "b.desktop");
  // A key in another group, an empty value or a longer key gives no default.
  EXPECT_EQ(default_entry("[Added Associations]\nx-scheme-handler/trelvik-desktop=a.desktop\n", type), std::nullopt);
  EXPECT_EQ(default_entry("[Default Applications]\nx-scheme-handler/trelvik-desktop=\n", type), std::nullopt);
  EXPECT_EQ(default_entry("[Default Applications]\nx-scheme-handler/trelvik-desktopx=a.desktop\n", type), std::nullopt);
}

TEST(DesktopExecLine, QuotesThePathForDesktopEntries) {
  EXPECT_EQ(desktop_exec_line("/opt/trelvik/trelvik-desktop"), "\"/opt/trelvik/trelvik-desktop\" %u");
  EXPECT_EQ(desktop_exec_line("/home/a b/100%/$x`\"\\/t"),
            "\"/home/a b/100%%/\\$x\\`\\\"\\\\/t\" %u");
}

TEST(CheckedUrlToOpen, WebAndMailOnly) {
  struct Case {
    const char* url;
    bool opened;
  };
  // Only http or https with a host, in any case, and mailto with an address pass. Every refusal
  // carries the same text with the URL appended.
  const Case cases[] = {
      {"https://www.trelvik.com/dashboard", true},
      {"http://localhost:3000/actas/1", true},
      {"HTTPS://www.trelvik.com/terminos", true},
      {"mailto:soporte@trelvik.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"trelvik-desktop://auth/callback", false},
      {"ftp://example.test/", false},
      {"smb://server/share", false},
      {"https:///no-host", false},
      {"mailto:", false},
      {"/usr/bin/xterm", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto checked = checked_url_to_open(c.url);
    EXPECT_EQ(checked.has_value(), c.opened) << c.url;
    if (!checked) {
      EXPECT_EQ(checked.error(),
                std::string("Solo podemos abrir enlaces web (http o https) o de correo (mailto): ") + c.url);
    }
  }
}

}  // namespace
}  // namespace trelvik::shell::plugins
