// The metadata reader, fed any file content. A record it accepts must come back unchanged
// through the file form and the compact form it is written in.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/recordings_storage.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto meta = trelvik::audio::parse_meta(text);
  if (!meta) {
    require(!meta.error().empty());
    return 0;
  }
  if (!std::isfinite(meta->seconds)) return 0;  // written as null, which the reader refuses
  auto expected = *meta;
  expected.bytes = 0;  // never written
  auto from_file = trelvik::audio::parse_meta(trelvik::audio::meta_file_json(*meta));
  require(from_file && *from_file == expected);
  auto from_list = trelvik::audio::parse_meta(trelvik::audio::meta_compact_json(*meta));
  require(from_list && *from_list == expected);
  return 0;
}
