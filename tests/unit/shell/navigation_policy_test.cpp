/*
 * Checks judge_navigation, which decides whether a target loads in the application's own frame,
 * opens in the system browser or is refused, and is_app_origin, which recognises the application's
 * serialized origin. Only the application's scheme and host, with no port, user or longer host
 * name, may load in the frame. A new window goes to the browser only for an http or https link
 * with a host that comes from a user gesture.
 */
#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

namespace trelvik::shell {
namespace {

using V = NavigationVerdict;

TEST(NavigationPolicy, TheFrameStaysOnTheApplicationsOrigin) {
  struct Case {
    const char* target;
    V verdict;
  };
  const Case cases[] = {
      {"trelvik://localhost/", V::Load},
      {"trelvik://localhost/index.html#/library", V::Load},
      {"TRELVIK://localhost/index.html", V::Load},  // schemes are compared without case
      {"trelvik://localhost", V::Load},
      {"https://www.trelvik.com/", V::Refuse},
      {"http://localhost:1420/", V::Refuse},
      {"trelvik://localhost:8080/", V::Refuse},
      {"trelvik://evil.test/", V::Refuse},
      {"trelvik://user@localhost/", V::Refuse},
      {"trelvik://localhost.evil.test/", V::Refuse},
      {"ipc://localhost/is_recording", V::Refuse},
      {"about:blank", V::Refuse},
      {"data:text/html,<p>x</p>", V::Refuse},
      {"javascript:alert(1)", V::Refuse},
      {"file:///etc/passwd", V::Refuse},
      {"", V::Refuse},
  };
  for (const auto& c : cases) {
    // For the frame itself the gesture flag changes nothing: each target gets the same verdict
    // with and without it.
    EXPECT_EQ(judge_navigation({c.target, false, true}), c.verdict) << c.target;
    EXPECT_EQ(judge_navigation({c.target, false, false}), c.verdict) << c.target;
  }
}

TEST(NavigationPolicy, OnlyAWebLinkTheUserOpensInANewWindowLeavesForTheBrowser) {
  struct Case {
    const char* target;
    bool gesture;
    V verdict;
  };
  const Case cases[] = {
      {"https://www.trelvik.com/dashboard", true, V::OpenWithSystem},
      {"http://example.org/", true, V::OpenWithSystem},
      {"https://www.trelvik.com/dashboard", false, V::Refuse},  // a script's window.open
      {"trelvik://localhost/", true, V::Refuse},  // never a second window of ours
      {"mailto:someone@example.org", true, V::Refuse},
      {"file:///home/user/.ssh/id_rsa", true, V::Refuse},
      {"javascript:alert(1)", true, V::Refuse},
      {"https://", true, V::Refuse},
  };
  // A new window never loads the application's own page, and a script-opened web window is
  // refused, just as a web URL with no host is.
  for (const auto& c : cases) EXPECT_EQ(judge_navigation({c.target, true, c.gesture}), c.verdict) << c.target;
}

TEST(NavigationPolicy, OnlyTheApplicationsSerializedOriginIsItsOwn) {
  EXPECT_TRUE(is_app_origin("trelvik://localhost"));
  // Only an exact match counts: a trailing slash, a port, another scheme or host, or an upper-case
  // scheme all fail, although judge_navigation itself ignores the case of the scheme.
  for (const char* origin : {"null", "", "trelvik://localhost/", "http://localhost",
                             "trelvik://localhost:1", "https://trelvik.localhost", "TRELVIK://localhost"})
    EXPECT_FALSE(is_app_origin(origin)) << origin;
}

}  // namespace
}  // namespace trelvik::shell
