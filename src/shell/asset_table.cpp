/*
 * Turns the build's embedded, Brotli-compressed files into served content. A request path is first
 * normalised into a table key, and that key finds the file. The file is then inflated into a
 * buffer sized from its recorded length. For HTML, the global hashes and the file's own hashes are
 * merged into the policy's script-src directive.
 */
#include "shell/asset_table.h"

#include <algorithm>

#include <brotli/decode.h>

namespace trelvik::shell {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  // Linear scan; with duplicate paths, the first entry wins.
  auto it = std::ranges::find(assets, path, &EmbeddedAsset::path);
  return it == assets.end() ? nullptr : &*it;
}

std::vector<std::string> AssetTable::script_hashes_for(std::string_view path) const {
  // Global hashes come first and the file's own follow; duplicates between them are removed later
  // by merge_script_hashes.
  std::vector<std::string> out = global_script_hashes;
  if (auto it = file_script_hashes.find(path); it != file_script_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

std::expected<ServedAsset, std::string> decompress_asset(const EmbeddedAsset& asset) {
  ServedAsset out{std::string(asset.content_type), std::vector<std::uint8_t>(asset.original_size)};
  std::size_t size = out.bytes.size();
  // One extra byte of room tells a table whose recorded size is too small from a good one.
  out.bytes.resize(size + 1);
  std::size_t decoded = out.bytes.size();
  auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                        out.bytes.data());
  // With a recorded size of 100, a 100-byte stream gives decoded 100. A 90-byte stream gives 90,
  // and a 101-byte stream fills the spare byte; anything longer fails to fit. Each of these is
  // reported as damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size)
    return std::unexpected("embedded file " + std::string(asset.path) + " is damaged");
  // Drops the spare byte again.
  out.bytes.resize(size);
  return out;
}

std::string asset_key_for_path(std::string_view request_path) {
  // "/a.js?x#y" is cut at the first '?' or '#', giving "/a.js".
  auto cut = request_path.find_first_of("?#");
  std::string_view path = request_path.substr(0, cut);
  // A bare "?q" leaves an empty path and also maps to /index.html.
  if (path.empty() || path == "/") return "/index.html";
  if (path.front() != '/') return "/" + std::string(path);
  return std::string(path);
}

namespace {

std::vector<std::string> split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = text.find(sep, start);
    // Consecutive separators yield empty pieces: "a;;b" gives "a", "", "b". At npos, substr takes
    // the rest.
    out.emplace_back(text.substr(start, pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + sep.size();
  }
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string merge_script_hashes(std::string_view csp, const std::vector<std::string>& hashes) {
  // Without hashes, the policy is returned exactly as given, with its spacing untouched.
  if (hashes.empty()) return std::string(csp);
  std::vector<std::string> directives;
  // Empty directives, such as one after a trailing ';', are dropped.
  for (auto& d : split(csp, ";"))
    if (auto t = trim(d); !t.empty()) directives.push_back(std::move(t));

  auto is_script_src = [](const std::string& d) {
    // Matches the whole directive name, so "script-src-elem ..." is not taken.
    return d == "script-src" || d.starts_with("script-src ");
  };
  auto it = std::ranges::find_if(directives, is_script_src);
  if (it == directives.end()) {
    directives.emplace_back("script-src");
    it = directives.end() - 1;
  }
  // Double spaces leave empty pieces here; the join below skips them.
  std::vector<std::string> sources = split(*it, " ");
  for (const auto& hash : hashes)
    if (std::ranges::find(sources, hash) == sources.end()) sources.push_back(hash);
  std::string merged;
  for (const auto& s : sources) {
    if (s.empty()) continue;
    if (!merged.empty()) merged += ' ';
    merged += s;
  }
  *it = merged;

  std::string out;
  for (const auto& d : directives) {
    // "default-src 'self'" with hash 'sha256-x' becomes "default-src 'self'; script-src
    // 'sha256-x'".
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

}  // namespace trelvik::shell
