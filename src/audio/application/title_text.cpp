#include "audio/application/title_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace trelvik::audio {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  // fromUTF8 replaces each ill-formed subsequence with U+FFFD.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string valid_utf8(std::string_view text) { return to_utf8(from_utf8(text)); }

std::string title_sort_key(std::string_view text) {
  // The root locale gives the language-neutral default mapping (no Turkish or Lithuanian rules).
  return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot()));
}

}  // namespace trelvik::audio
