// Builds the table of embedded front-end files: every file under the front-end build folder,
// compressed with Brotli, with its content type, plus the script hash the shell adds to the
// policy of every HTML page (the SHA-256 of the shell's injected bridge script).
//   embed_assets DIST_DIR BRIDGE_JS OUTPUT_CPP
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

#include "cpp_literal.h"

namespace fs = std::filesystem;
using trelvik::codegen::cpp_bytes;
using trelvik::codegen::cpp_string;

namespace {

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string content_type(const fs::path& path) {
  static const std::vector<std::pair<std::string, std::string>> types{
      {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"}, {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"}, {".webp", "image/webp"}, {".mp4", "video/mp4"},
      {".webm", "video/webm"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".txt", "text/plain"}, {".wasm", "application/wasm"}};
  std::string ext = path.extension().string();
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : types)
    if (e == ext) return type;
  return "application/octet-stream";
}

bool already_compressed(const std::string& type) {
  return type.starts_with("image/") || type.starts_with("video/") || type.starts_with("font/woff");
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data, bool quick) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 1024);
  std::size_t size = out.size();
  // Media files are compressed already; a low quality keeps the build fast for them.
  int quality = quick ? 2 : BROTLI_MAX_QUALITY;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             data.data(), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string sha256_source(const std::vector<std::uint8_t>& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets DIST_DIR BRIDGE_JS OUTPUT_CPP\n";
    return 2;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    const fs::path dist = argv[1];
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::ranges::sort(files);
    if (std::ranges::find(files, dist / "index.html") == files.end())
      throw std::runtime_error(dist.string() + " holds no index.html");

    std::ostringstream out;
    out << "// Generated from the front-end build; do not edit.\n"
        << "#include \"config/build_context.h\"\n\nnamespace trelvik::config {\n\nnamespace {\n";
    std::ostringstream table;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto data = read_file(files[i]);
      const std::string type = content_type(files[i]);
      const auto packed = compress(data, already_compressed(type));
      const std::string path = "/" + fs::relative(files[i], dist).generic_string();
      out << "constexpr std::uint8_t kAsset" << i << "[] = {\n" << cpp_bytes(packed) << "};\n";
      table << "    {" << cpp_string(path) << ", " << cpp_string(type) << ", kAsset" << i << ", "
            << data.size() << "},\n";
    }
    out << "constexpr shell::EmbeddedAsset kAssets[] = {\n" << table.str() << "};\n}  // namespace\n\n"
        << "shell::AssetTable embedded_assets() {\n  shell::AssetTable table;\n"
        << "  table.assets = kAssets;\n"
        << "  table.global_script_hashes = {" << cpp_string(sha256_source(read_file(argv[2]))) << "};\n"
        << "  table.file_script_hashes[\"/index.html\"] = {};\n"
        << "  return table;\n}\n\n}  // namespace trelvik::config\n";
    std::ofstream(argv[3], std::ios::binary) << out.str();
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
