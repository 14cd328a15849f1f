/*
 * Checks which IPC commands a page may call. split_plugin_command splits "plugin:<name>|<command>"
 * and refuses a missing prefix, a missing bar, an empty side or a wrongly cased prefix. The main
 * capability from the default build context grants exactly the commands the page uses, only to the
 * window labelled main showing the application's own pages. refusal_text must quote the refused
 * command.
 */
#include <gtest/gtest.h>

#include "config/build_context.h"
#include "shell/capability.h"

namespace trelvik::shell {
namespace {

TEST(SplitPluginCommand, Forms) {
  std::string_view plugin, command;
  EXPECT_TRUE(split_plugin_command("plugin:window|is_maximized", plugin, command));
  EXPECT_EQ(plugin, "window");
  EXPECT_EQ(command, "is_maximized");
  // "Plugin:" with a capital fails, so the prefix match is case-sensitive.
  for (std::string_view bad : {"is_recording", "plugin:window", "plugin:|x", "plugin:x|", "Plugin:a|b"})
    EXPECT_FALSE(split_plugin_command(bad, plugin, command)) << bad;
}

class MainCapability : public ::testing::Test {
 protected:
  // An empty input yields the default context, whose capabilities these tests examine.
  Context context = config::build_context({});
  // The defaults stand for the main window showing an application page, the case that should be
  // granted.
  bool allowed(std::string_view command, std::string_view label = "main", bool app = true) {
    return command_allowed(context.capabilities, label, app, command);
  }
};

TEST_F(MainCapability, GrantsWhatThePageUses) {
  for (std::string_view c :
       {"plugin:app|version", "plugin:deep-link|get_current", "plugin:event|listen",
        "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to", "plugin:http|fetch",
        "plugin:http|fetch_send", "plugin:http|fetch_read_body", "plugin:http|fetch_cancel",
        "plugin:http|fetch_cancel_body", "plugin:shell|open", "plugin:process|restart",
        "plugin:updater|check", "plugin:updater|download_and_install",
        "plugin:window|internal_toggle_maximize", "plugin:window|is_maximized"})
    EXPECT_TRUE(allowed(c)) << c;
}

// Matching is on the exact name: a different case, a trailing space or a truncated name is refused
// like an unknown command.
TEST_F(MainCapability, RefusesEverythingElse) {
  for (std::string_view c :
       {"plugin:dialog|save", "plugin:dialog|open", "plugin:dialog|message", "plugin:process|exit",
        "plugin:window|start_dragging", "plugin:window|set_title", "plugin:window|close",
        "plugin:deep-link|register", "plugin:deep-link|is_registered", "plugin:shell|execute",
        "plugin:shell|spawn", "plugin:app|app_hide", "plugin:app|set_app_theme",
        "plugin:app|Version", "plugin:app|version ", "plugin:app|versio"})
    EXPECT_FALSE(allowed(c)) << c;
}

// Even a granted command is refused for another window label or for a page that is not the
// application's own.
TEST_F(MainCapability, OnlyWindowMainAndOnlyTheApplicationsPages) {
  EXPECT_FALSE(allowed("plugin:app|version", "second"));
  EXPECT_FALSE(allowed("plugin:app|version", "main", false));
}

TEST(RefusalText, NamesTheCommand) {
  EXPECT_NE(refusal_text("plugin:process|exit").find("plugin:process|exit"), std::string::npos);
}

}  // namespace
}  // namespace trelvik::shell
