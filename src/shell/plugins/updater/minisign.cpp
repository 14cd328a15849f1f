/*
 * Reads minisign public keys and checks minisign signatures with libsodium's base64, BLAKE2b and
 * Ed25519 functions. Both entry points take the file's text or its base64: file_text decides which
 * by looking for the opening comment line, lines_of splits the result, and lines are then picked
 * by their position. Each decoded blob must have an exact length and a two-byte algorithm tag
 * before its fixed offsets are read.
 */
#include "shell/plugins/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace trelvik::shell::plugins {
namespace {

constexpr char kUntrusted[] = "untrusted comment:";
constexpr char kTrusted[] = "trusted comment: ";

// Decoded output is never longer than the input, so an output buffer the size of the text is
// enough; newlines are skipped, and empty text gives nullopt.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// Splits on '\n' and drops a trailing '\r'; a final newline adds no empty line, while an empty
// line in the middle is kept, e.g. "a\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A setting or manifest may carry the file's text itself or its base64.
std::optional<std::string> file_text(std::string_view text) {
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  std::string out(decoded->begin(), decoded->end());
  // Base64 that decodes to something other than a minisign file is rejected, so the caller treats
  // the text as a bare key line.
  if (!out.starts_with(kUntrusted)) return std::nullopt;
  return out;
}

// sodium_init returns 1 when libsodium is already set up and -1 only on failure, so it can be
// called on every use.
bool sodium_ready() { return sodium_init() >= 0; }

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  const std::string invalid = "La clave pública de actualizaciones no es válida.";
  if (!sodium_ready()) return std::unexpected(invalid);
  std::string_view key_line = text;
  std::string whole;
  // In a key file the key is on the second line, right after the comment line; otherwise the whole
  // text is taken as the key line.
  if (auto file = file_text(text)) {
    whole = std::move(*file);
    auto lines = lines_of(whole);
    if (lines.size() < 2) return std::unexpected(invalid);
    key_line = lines[1];
  }
  auto raw = base64_decode(key_line);
  // 42 bytes are the 2-byte "Ed" tag, the 8-byte key id at offset 2 and the 32-byte key at offset
  // 10.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected(invalid);
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::string_view signature,
                                                 std::span<const std::uint8_t> data) {
  const std::string malformed = "La firma de la actualización no es válida.";
  const std::string mismatch = "La firma de la actualización no corresponde a la descarga.";
  if (!sodium_ready()) return std::unexpected(malformed);
  auto file = file_text(signature);
  if (!file) return std::unexpected(malformed);
  auto lines = lines_of(*file);
  // A signature file has four lines, in order: the comment line, the signature, the kTrusted line
  // and the global signature.
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return std::unexpected(malformed);
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are the 2-byte algorithm tag, the 8-byte key id and the 64-byte Ed25519 signature
  // that starts at offset 10.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return std::unexpected(malformed);
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(malformed);
  // A key id that does not match gets its own message, so a key rotation is not reported as
  // corrupted data.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
    return std::unexpected(
        std::string("La actualización está firmada con otra clave que la esperada."));
  const std::uint8_t* signature_bytes = sig->data() + 10;

  // crypto_generichash_BYTES_MAX is 64, which gives the 64-byte BLAKE2b digest that "ED"
  // signatures cover.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> message = data;
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest;
  }
  if (crypto_sign_verify_detached(signature_bytes, message.data(), message.size(),
                                  key.key.data()) != 0)
    return std::unexpected(mismatch);

  // The trusted comment is signed together with the signature itself.
  std::string_view comment = lines[2].substr(sizeof(kTrusted) - 1);
  // The global signature covers the 64 signature bytes followed by the comment text after its
  // "trusted comment: " prefix.
  std::vector<std::uint8_t> signed_comment(signature_bytes, signature_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return std::unexpected(mismatch);
  return {};
}

}  // namespace trelvik::shell::plugins
