#include "shell/page_reload_bound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trelvik::shell {
namespace {

using std::chrono::seconds;

// Three reloads within any minute: the times (seconds after the first crash) at which the web
// process ended, and which of those ends load the page again.
TEST(PageReloadBound, ReloadsAPageThatCrashesNowAndThenButNotOneThatDiesAtOnceEveryTime) {
  struct Case {
    const char* what;
    std::vector<int> ends;
    std::vector<bool> reloaded;
  };
  const Case cases[] = {
      {"one crash", {0}, {true}},
      {"three quick crashes", {0, 1, 2}, {true, true, true}},
      {"a fourth quick crash gives up", {0, 1, 2, 3}, {true, true, true, false}},
      {"it stays given up while it keeps dying", {0, 1, 2, 3, 4, 30}, {true, true, true, false, false, false}},
      {"a minute after the oldest reload one more is allowed", {0, 1, 2, 60}, {true, true, true, true}},
      {"just under a minute is still too soon", {0, 1, 2, 59}, {true, true, true, false}},
      {"a crash every half minute, for ever", {0, 30, 60, 90, 120, 150, 180},
       {true, true, true, true, true, true, true}},
      {"a crash every twenty seconds, for ever", {0, 20, 40, 60, 80, 100},
       {true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    PageReloadBound bound;
    const auto start = PageReloadBound::Clock::time_point{} + std::chrono::hours(1);
    std::vector<bool> reloaded;
    for (int at : c.ends) reloaded.push_back(bound.allow(start + seconds(at)));
    EXPECT_EQ(reloaded, c.reloaded) << c.what;
  }
}

}  // namespace
}  // namespace trelvik::shell
