#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::shell {

// One embedded front-end file, compressed with Brotli when the program was built.
struct EmbeddedAsset {
  std::string_view path;          // absolute request path, "/index.html"
  std::string_view content_type;  // "text/html", "image/png", ...
  std::span<const std::uint8_t> brotli;
  std::size_t original_size = 0;  // bytes after decompression
};

// The page's files as the build embedded them, plus the policy hashes the shell adds to the
// content-security policy of every HTML page it serves.
struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::vector<std::string> global_script_hashes;                     // "'sha256-...'"
  std::map<std::string, std::vector<std::string>, std::less<>> file_script_hashes;

  const EmbeddedAsset* find(std::string_view path) const;
  // The hashes that apply to one HTML file: the global ones, then the file's own.
  std::vector<std::string> script_hashes_for(std::string_view path) const;
};

struct ServedAsset {
  std::string content_type;
  std::vector<std::uint8_t> bytes;
};

// Decompresses one embedded file. Fails only when the table itself is damaged.
std::expected<ServedAsset, std::string> decompress_asset(const EmbeddedAsset& asset);

// Maps a request path to its table key: "" and "/" are "/index.html"; a query or fragment is
// dropped; percent escapes are not decoded (the table holds no such names).
std::string asset_key_for_path(std::string_view request_path);

// Adds script hashes to `script-src` of a policy line (directives joined by "; "), creating the
// directive when the policy has none. Sources already present are not repeated.
std::string merge_script_hashes(std::string_view csp, const std::vector<std::string>& hashes);

}  // namespace trelvik::shell
