/*
 * Tests parse_update_manifest, which reads the JSON update announcement into a version, its text,
 * notes, date, download URL and signature. The URL and signature come from the "linux-x86_64"
 * entry of "platforms", or from the top level. A manifest is refused if it lacks a readable string
 * version, an entry for this platform, a non-empty signature, or an http or https URL, and each
 * refusal starts with the same message.
 */
#include "shell/plugins/updater/update_manifest.h"

#include <gtest/gtest.h>

namespace trelvik::shell::plugins {
namespace {

TEST(UpdateManifest, ReadsThePlatformEntry) {
  auto manifest = parse_update_manifest(R"({
    "version": "0.2.0", "notes": "  Mejoras  ", "pub_date": "2025-01-02T03:04:05Z",
    "platforms": {
      "windows-x86_64": {"url": "https://example.test/win.exe", "signature": "w"},
      "linux-x86_64": {"url": "https://example.test/linux", "signature": "sig"}
    }})");
  ASSERT_TRUE(manifest) << manifest.error();
  // version is the parsed value; version_text is the text as given.
  EXPECT_EQ(manifest->version, *SemanticVersion::parse("0.2.0"));
  EXPECT_EQ(manifest->version_text, "0.2.0");
  // Notes are kept as given, surrounding spaces included.
  EXPECT_EQ(manifest->notes, "  Mejoras  ");
  EXPECT_EQ(manifest->pub_date, "2025-01-02T03:04:05Z");
  EXPECT_EQ(manifest->url, "https://example.test/linux");
  EXPECT_EQ(manifest->signature, "sig");
}

TEST(UpdateManifest, AcceptsAnArtifactAtTheTopLevel) {
  auto manifest = parse_update_manifest(
      R"({"version": "v1.0.0", "url": "http://127.0.0.1:9/a", "signature": "s"})");
  ASSERT_TRUE(manifest) << manifest.error();
  // notes is absent when the manifest has none.
  EXPECT_FALSE(manifest->notes);
  EXPECT_EQ(manifest->url, "http://127.0.0.1:9/a");
}

TEST(UpdateManifest, RefusesIncompleteOrForeignManifests) {
  const char* bad[] = {
      "",
      "not json",
      "[]",
      R"({"url": "https://e.test/a", "signature": "s"})",
      R"({"version": "zero", "url": "https://e.test/a", "signature": "s"})",
      R"({"version": 2, "url": "https://e.test/a", "signature": "s"})",
      R"({"version": "1.0.0", "platforms": {"darwin-aarch64": {"url": "https://e.test/a", "signature": "s"}}})",
      R"({"version": "1.0.0", "platforms": []})",
      R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://e.test/a"}}})",
      R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://e.test/a", "signature": ""}}})",
      R"({"version": "1.0.0", "url": "file:///tmp/evil", "signature": "s"})",
      R"({"version": "1.0.0", "url": "relative/path", "signature": "s"})",
  };
  for (const char* text : bad) {
    auto manifest = parse_update_manifest(text);
    ASSERT_FALSE(manifest) << text;
    // Whatever the fault, the message opens the same way.
    EXPECT_TRUE(manifest.error().starts_with("El anuncio de actualización no es válido")) << text;
  }
}

}  // namespace
}  // namespace trelvik::shell::plugins
