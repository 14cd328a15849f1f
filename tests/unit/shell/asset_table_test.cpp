/*
 * Checks that an asset table built from brotli-packed embedded files serves them decompressed with
 * their content type, and gives HTML pages a Content-Security-Policy with script hashes merged in.
 * It also checks that unknown paths get 404 and damaged entries are refused. The fixture packs two
 * bodies with the local brotli helper and gives the table one global hash and one hash for
 * /index.html alone. merge_script_hashes is checked on its own against a table of policies.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/asset_protocol.h"
#include "shell/asset_table.h"

namespace trelvik::shell {
namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
  // The buffer is sized at the encoder's worst-case bound plus slack, and size is in and out: it
  // holds the capacity on entry and the bytes written afterwards, so the resize trims to the
  // packed length.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

class AssetTableTest : public ::testing::Test {
 protected:
  const std::string html = "<!doctype html><title>x</title>";
  // Ten thousand repeated bytes pack far smaller than their stated size, so the test proves the
  // body is inflated to its full length.
  const std::string js = std::string(10000, 'a') + "console.log(1)";
  // Members initialise in declaration order, so the plain texts must come before their packed
  // forms, and these before assets and table.
  std::vector<std::uint8_t> html_packed = brotli(html), js_packed = brotli(js);
  std::vector<EmbeddedAsset> assets{
      {"/index.html", "text/html", html_packed, html.size()},
      {"/assets/index-abc.js", "text/javascript", js_packed, js.size()}};
  // The global hash 'sha256-G' applies to every HTML page, while 'sha256-F' applies only to
  // /index.html.
  AssetTable table{assets, {"'sha256-G'"}, {{"/index.html", {"'sha256-F'"}}}};
};

TEST_F(AssetTableTest, ServesDecompressedBytesWithTheirType) {
  auto page = asset_response(table, "default-src 'self'", "/assets/index-abc.js");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/javascript");
  EXPECT_EQ(std::string(page.body.begin(), page.body.end()), js);
  EXPECT_TRUE(page.headers.empty()) << "only HTML carries the policy";
}

TEST_F(AssetTableTest, HtmlCarriesThePolicyWithGlobalThenFileHashes) {
  // The root, the empty path and a path with a query all resolve to /index.html.
  for (std::string_view path : {"/", "", "/index.html", "/index.html?x=1"}) {
    auto page = asset_response(table, "default-src 'self'; script-src 'self'", path);
    ASSERT_EQ(page.status, 200) << path;
    ASSERT_EQ(page.headers.size(), 1u);
    EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
    // The hashes are appended to the existing script-src directive, global first and then the
    // file's own: 'self' becomes 'self' 'sha256-G' 'sha256-F'.
    EXPECT_EQ(page.headers[0].second, "default-src 'self'; script-src 'self' 'sha256-G' 'sha256-F'");
    EXPECT_EQ(std::string(page.body.begin(), page.body.end()), html);
  }
}

TEST_F(AssetTableTest, UnknownPathIsNotFound) {
  EXPECT_EQ(asset_response(table, "", "/missing.js").status, 404);
  // A trailing slash is not stripped, so the path no longer matches the stored name.
  EXPECT_EQ(asset_response(table, "", "/assets/index-abc.js/").status, 404);
}

TEST_F(AssetTableTest, DamagedEntryIsAnErrorNotGarbage) {
  // The stated size must match the inflated length exactly; being one byte short is already an
  // error.
  EmbeddedAsset wrong_size{"/index.html", "text/html", html_packed, html.size() - 1};
  EXPECT_FALSE(decompress_asset(wrong_size).has_value());
  std::vector<std::uint8_t> cut(html_packed.begin(), html_packed.begin() + 3);
  EmbeddedAsset truncated{"/index.html", "text/html", cut, html.size()};
  EXPECT_FALSE(decompress_asset(truncated).has_value());
}

TEST(MergeScriptHashes, Cases) {
  struct Case {
    std::string csp;
    std::vector<std::string> hashes;
    std::string expected;
  };
  // The cases cover appending without touching later directives, adding a hash-only script-src
  // when none exists, skipping a hash already present, not taking script-src-elem for script-src,
  // and leaving the policy unchanged when no hashes are given.
  const std::vector<Case> cases{
      {"default-src 'self'; script-src 'self'; connect-src ipc:", {"'sha256-A'"},
       "default-src 'self'; script-src 'self' 'sha256-A'; connect-src ipc:"},
      {"default-src 'self'", {"'sha256-A'"}, "default-src 'self'; script-src 'sha256-A'"},
      {"script-src 'self' 'sha256-A'", {"'sha256-A'", "'sha256-B'"},
       "script-src 'self' 'sha256-A' 'sha256-B'"},
      {"script-src-elem 'none'; script-src 'self'", {"'sha256-A'"},
       "script-src-elem 'none'; script-src 'self' 'sha256-A'"},
      {"default-src 'self'", {}, "default-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_script_hashes(c.csp, c.hashes), c.expected) << c.csp;
}

}  // namespace
}  // namespace trelvik::shell
