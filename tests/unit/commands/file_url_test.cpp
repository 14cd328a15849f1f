/*
 * Checks file_url_to_path from both sides: local file URLs come back as decoded filesystem paths,
 * and anything that cannot name a local path is refused with one fixed error text.
 */
#include "lib/file_url.h"

#include <gtest/gtest.h>

namespace trelvik::lib {
namespace {

TEST(FileUrl, LocalUrlsGiveTheirDecodedPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:///home/ana/acta.mp3", "/home/ana/acta.mp3"},
      {"file://localhost/home/ana/acta.mp3", "/home/ana/acta.mp3"},
      {"file:///home/ana/mis%20actas/reuni%C3%B3n.mp3", "/home/ana/mis actas/reunión.mp3"},
      {"file:///home/ana/a.mp3?x=1#frag", "/home/ana/a.mp3"},
      {"file:/home/ana/a.mp3", "/home/ana/a.mp3"},
  };
  // Each pair is a URL and its expected path: %20 and %C3%B3 decode to a space and the UTF-8 "ó",
  // a "localhost" host counts as local, and query and fragment are dropped.
  for (const auto& [url, path] : cases) {
    auto converted = file_url_to_path(url);
    ASSERT_TRUE(converted) << url << ": " << converted.error();
    EXPECT_EQ(converted->string(), path) << url;
  }
}

TEST(FileUrl, UrlsWithoutALocalPathAreRefused) {
  for (const std::string& url : std::vector<std::string>{"file://fileserver/share/a.mp3", "https://example.com/a.mp3",
                          "/home/ana/a.mp3", "file:///tmp/a%00b.mp3", "", "file://",
                          std::string("file:///tmp/a\0b", 15), "mailto:ana@example.com"}) {
    auto converted = file_url_to_path(url);
    ASSERT_FALSE(converted) << url << " gave " << converted->string();
    EXPECT_EQ(converted.error(), "URL is not a valid path");
  }
}

}  // namespace
}  // namespace trelvik::lib
