#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace trelvik::shell::plugins {

// A minisign public key: the 8-byte key id and the Ed25519 key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a key from the text of a minisign public-key file (comment line and key line), from
// the key line alone, or from the base64 of the whole file (the updater's `pubkey` setting).
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `data` against a minisign signature: the text of a .minisig file or its base64 (the
// form update manifests carry). Both the legacy algorithm ("Ed", signature over the data) and
// the prehashed one ("ED", signature over the data's BLAKE2b-512) are accepted; the signature's
// key id must be the key's, and the trusted comment must carry a valid global signature.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::string_view signature,
                                                 std::span<const std::uint8_t> data);

}  // namespace trelvik::shell::plugins
