/*
 * Tests the updater's minisign support against fixture files made with the minisign tool.
 * parse_minisign_public_key accepts the public key file, its key line alone, or the base64 of the
 * whole file, and gives the same key and key id from each. verify_minisign takes that key, a
 * signature text and the downloaded bytes. It accepts prehashed and legacy signatures and their
 * base64 form, and answers failures with one of three messages: a different key, bytes or comment
 * that do not match, or a signature it cannot read.
 */
#include "shell/plugins/updater/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace trelvik::shell::plugins {
namespace {

// The fixtures are found from this source file's path, not from the working directory the tests
// run in.
const std::filesystem::path kFixtures =
    std::filesystem::path(__FILE__).parent_path() / "../../fixtures/updater";

std::string slurp(const std::string& name) {
  std::ifstream in(kFixtures / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string base64(const std::string& text) {
  // sodium_base64_ENCODED_LEN counts the terminating zero byte, which the resize below drops. For
  // 3 input bytes that is 5, leaving 4 characters.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

MinisignPublicKey test_key() {
  auto key = parse_minisign_public_key(slurp("test.pub"));
  EXPECT_TRUE(key) << key.error();
  return *key;
}

TEST(MinisignPublicKey, ReadsTheFileItsKeyLineAndItsBase64) {
  const std::string file = slurp("test.pub");
  // The key line is the line after the untrusted comment: 56 base64 characters for the 42 bytes of
  // algorithm, key id and key.
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  auto from_file = parse_minisign_public_key(file);
  auto from_line = parse_minisign_public_key(key_line);
  auto from_setting = parse_minisign_public_key(base64(file));
  ASSERT_TRUE(from_file && from_line && from_setting);
  EXPECT_EQ(from_file->key, from_line->key);
  EXPECT_EQ(from_file->key, from_setting->key);
  EXPECT_EQ(from_file->key_id, from_setting->key_id);
  // Pins the length of the base64 form that the updater's setting holds.
  EXPECT_EQ(base64(file).size(), 152u) << "the form of the updater's pubkey setting";

  for (const char* bad : {"", "untrusted comment: x\n", "RWQ=", "not base64 at all!"})
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
}

TEST(Minisign, VerifiesWhatTheMinisignToolSigned) {
  const auto key = test_key();
  const auto data = bytes_of(slurp("artifact.bin"));
  auto tampered = data;
  // Flipping one bit of the fourth byte changes the data without changing its length.
  tampered[3] ^= 0x01;
  const std::string prehashed = slurp("artifact.bin.prehashed.minisig");
  const std::string legacy = slurp("artifact.bin.legacy.minisig");
  std::string forged_comment = prehashed;
  // Renaming the word inside the trusted comment without signing again must fail, since the global
  // signature covers that comment; 9 is the length of "timestamp".
  forged_comment.replace(forged_comment.find("timestamp"), 9, "TIMESTAMP");

  struct Case {
    const char* what;
    std::string signature;
    const std::vector<std::uint8_t>* data;
    const char* error;  // nullptr: accepted
  };
  const char* mismatch = "La firma de la actualización no corresponde a la descarga.";
  const char* malformed = "La firma de la actualización no es válida.";
  const Case cases[] = {
      {"prehashed", prehashed, &data, nullptr},
      {"legacy", legacy, &data, nullptr},
      {"base64 of the signature file", base64(prehashed), &data, nullptr},
      {"prehashed, tampered data", prehashed, &tampered, mismatch},
      {"legacy, tampered data", legacy, &tampered, mismatch},
      {"another key", slurp("artifact.bin.other.minisig"), &data,
       "La actualización está firmada con otra clave que la esperada."},
      {"forged trusted comment", forged_comment, &data, mismatch},
      {"empty", "", &data, malformed},
      {"truncated", prehashed.substr(0, prehashed.size() / 2), &data, malformed},
      {"garbage base64", base64("hello"), &data, malformed},
  };
  for (const auto& c : cases) {
    auto verified = verify_minisign(key, c.signature, *c.data);
    if (c.error == nullptr) {
      EXPECT_TRUE(verified) << c.what << ": " << verified.error();
    } else {
      ASSERT_FALSE(verified) << c.what;
      EXPECT_EQ(verified.error(), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace trelvik::shell::plugins
