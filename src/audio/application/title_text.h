#pragma once

#include <string>
#include <string_view>

namespace trelvik::audio {

// `text` as well-formed UTF-8: every ill-formed sequence becomes U+FFFD, the rest is unchanged.
std::string valid_utf8(std::string_view text);

// The key windows are sorted by: Unicode's full default lower-case mapping of `text` (one
// character may become several; a final capital sigma becomes the final small sigma), as UTF-8,
// so that comparing keys byte by byte orders them by code point.
std::string title_sort_key(std::string_view text);

}  // namespace trelvik::audio
