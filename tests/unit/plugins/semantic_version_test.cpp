/*
 * Tests SemanticVersion's parsing and ordering. The ascending list follows semantic versioning
 * precedence: numbers compare as numbers (0.1.6 below 0.1.10), a pre-release sits below its
 * release, numeric identifiers sit below alphanumeric ones, and a shorter identifier list sits
 * below a longer one with the same start.
 */
#include "shell/plugins/updater/semantic_version.h"

#include <gtest/gtest.h>

namespace trelvik::shell::plugins {
namespace {

SemanticVersion v(const char* text) {
  auto parsed = SemanticVersion::parse(text);
  // A text that fails to parse is reported and replaced by a default version, so the loop can go
  // on.
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemanticVersion{});
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each entry is lower than the next.
  const char* ascending[] = {"0.1.4",         "0.1.5-rc.1",   "0.1.5",        "0.1.6",
                             "0.1.10",        "0.2.0",        "1.0.0-alpha",  "1.0.0-alpha.1",
                             "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
                             "1.0.0-rc.1",    "1.0.0",        "2.0.0",        "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    // Both operators are checked, not only one.
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
}

TEST(SemanticVersion, BuildDataAndLeadingVDoNotChangeTheVersion) {
  // Build data after "+" plays no part in equality, yet to_string keeps it.
  EXPECT_EQ(v("0.1.5"), v("0.1.5+build.7"));
  EXPECT_EQ(v("v0.1.5"), v("0.1.5"));
  EXPECT_EQ(v("1.2.3-rc.1+x").to_string(), "1.2.3-rc.1+x");
}

TEST(SemanticVersion, RefusesWhatIsNotAVersion) {
  // Refused cases include leading zeros in numbers and numeric pre-release parts, empty
  // identifiers, stray spaces and a missing patch number.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "a.b.c", "1.2.3 ", "-1.2.3", "1.2.x"})
    EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
}

}  // namespace
}  // namespace trelvik::shell::plugins
