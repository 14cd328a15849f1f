#include "shell/plugins/http/http_scope.h"

#include <gtest/gtest.h>

namespace trelvik::shell::plugins {
namespace {

// EXPECT is used rather than ASSERT, since a function that returns a value cannot use ASSERT.
HttpScope production_scope() {
  auto scope = HttpScope::from_patterns(
      {"https://www.trelvik.com/*", "https://trelvik.com/*", "http://localhost:3000/*"});
  EXPECT_TRUE(scope.has_value());
  return *scope;
}

struct ScopeCase {
  const char* url;
  bool allowed;
};

TEST(HttpScope, AdmitsTheMakerOriginsAndRefusesEverythingElse) {
  const ScopeCase cases[] = {
      {"https://www.trelvik.com/", true},
      {"https://www.trelvik.com/api/me", true},
      {"https://www.trelvik.com/api/generation-jobs/12/cancel?x=1&y=%20", true},
      {"https://trelvik.com/api/actas", true},
      {"https://trelvik.com", true},
      {"http://localhost:3000/api/me", true},
      {"https://WWW.TRELVIK.COM/api/me", true},             // host names ignore case
      {"HTTPS://www.trelvik.com/api", true},                 // so do schemes
      {"https://www.trelvik.com:443/api/me", true},          // the scheme's own port
      {"http://localhost:1420/api/me", false},               // dev server only in the CSP
      {"https://trelvik.supabase.co/rest/v1/x", false},      // hosted backend: web view's fetch
      {"http://www.trelvik.com/api/me", false},              // http on a maker origin
      {"http://trelvik.com/", false},
      {"https://www.trelvik.com:8443/api/me", false},        // another port
      {"http://localhost:3001/", false},
      {"http://127.0.0.1:3000/", false},                     // only the name in the pattern
      {"https://www.trelvik.com.evil.test/", false},
      {"https://evil.test/www.trelvik.com/", false},
      {"https://www.trelvik.com@evil.test/", false},         // userinfo: host is evil.test
      {"https://evil.test@www.trelvik.com/", false},         // credentials never leave
      {"https://user:pw@www.trelvik.com/", false},
      {"https://www.trelvik.com./api", false},               // trailing dot is another name
      {"https://www.tr\u0435lvik.com/", false},             // Cyrillic "е": a look-alike name
      {"https://www.xn--trlvik-4of.com/", false},            // the same look-alike as punycode
      {"https://www%2etrelvik.com/api/me", true},            // decoded to the very host it reaches
      {"https://www%2etrelvik.com.evil.test/", false},
      {"https://[::1]/", false},                             // IPv6 literals name no pattern
      {"http://[::1]:3000/api/me", false},
      {"https://[::ffff:127.0.0.1]/", false},
      {"https://evil.test\\@www.trelvik.com/", false},       // "evil.test\" is a user name here
      {"https://www.trelvik.com\\.evil.test/", false},
      {"https://xwww.trelvik.com/", false},
      {"ftp://www.trelvik.com/", false},
      {"file:///etc/passwd", false},
      {"/api/me", false},                                     // relative
      {"", false},
      {"not a url", false},
  };
  auto scope = production_scope();
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
}

TEST(HttpScope, RefusalNamesTheUrl) {
  auto scope = production_scope();
  // The message is in Spanish and ends with the refused URL exactly as given.
  auto refused = scope.admit("https://evil.test/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "La dirección no está permitida: https://evil.test/");
}

TEST(HttpScope, AdmittedUrlIsTheNormalisedOneThatIsSent) {
  auto scope = production_scope();
  // The dot segments are resolved, so "/a/../api/me" becomes "/api/me". The host's case and the
  // explicit port 443 are left as written.
  auto admitted = scope.admit("https://WWW.trelvik.com:443/a/../api/me?q=1");
  ASSERT_TRUE(admitted);
  // url_part reads one part back out of the admitted URL using libcurl's part identifiers;
  // CURLUPART_URL gives the whole URL.
  auto sent = url_part(*admitted, CURLUPART_URL);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, "https://WWW.trelvik.com:443/api/me?q=1");
}

TEST(HttpScope, PatternRemainderIsAGlob) {
  auto scope = HttpScope::from_patterns({"https://api.example.test/v1/*/items"});
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->allows("https://api.example.test/v1/abc/items"));
  // "*" also spans slashes, so "a/b" fills it.
  EXPECT_TRUE(scope->allows("https://api.example.test/v1/a/b/items"));
  // The glob must cover the whole path, so anything after "items" fails.
  EXPECT_FALSE(scope->allows("https://api.example.test/v1/abc/items/2"));
  // Literal segments before the star must match exactly.
  EXPECT_FALSE(scope->allows("https://api.example.test/v2/abc/items"));
}

TEST(HttpScope, RejectsPatternsItCannotRead) {
  // A pattern without a scheme is refused.
  EXPECT_FALSE(HttpScope::from_patterns({"www.trelvik.com/*"}));
  // User information is refused in patterns, just as in URLs.
  EXPECT_FALSE(HttpScope::from_patterns({"https://user@www.trelvik.com/*"}));
}

TEST(GlobMatches, StarsAndLiterals) {
  struct GlobCase {
    const char* glob;
    const char* text;
    bool matches;
  };
  const GlobCase cases[] = {
      {"/*", "/", true},          {"/*", "/a/b?c", true},   {"/*", "", false},
      {"/a*c", "/abbbc", true},   {"/a*c", "/abbbd", false}, {"*", "", true},
      {"/a", "/a", true},         {"/a", "/ab", false},      {"/**x", "/yyx", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.glob, c.text), c.matches) << c.glob << " " << c.text;
}

}  // namespace
}  // namespace trelvik::shell::plugins
