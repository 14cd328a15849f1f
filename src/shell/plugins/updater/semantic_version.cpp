/*
 * Parses, prints and orders semantic versions. parse works from the right: it drops a leading 'v',
 * takes everything after the first '+' as build data, then everything after the first '-' as
 * dot-separated pre-release identifiers, and requires exactly three numeric parts in what remains.
 * The ordering compares the three numbers, then the pre-release identifiers one by one, and
 * ignores build data.
 */
#include "shell/plugins/updater/semantic_version.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>

namespace trelvik::shell::plugins {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](unsigned char c) { return std::isdigit(c); });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() &&
         std::ranges::all_of(s, [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// Empty pieces are kept, e.g. "1..2" gives "1", "", "2" and "" gives one empty piece, so the
// non-empty checks of callers reject stray dots.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  // Leading zeros are refused ("01"), while "0" alone is allowed; from_chars then fails on values
  // above the uint64 range.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  const std::string invalid = "La versión no es válida: " + std::string(text);
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  SemanticVersion v;
  // Build data is cut off first, so a '-' inside it, as in "1.0.0+a-b", is not read as a
  // pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    for (auto part : split_dots(v.build))
      if (!identifier_chars(part)) return std::unexpected(invalid);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split_dots(rest.substr(dash + 1))) {
      // Numeric pre-release identifiers may not have leading zeros, e.g. "rc.01" fails, but
      // alphanumeric ones such as "0a" pass.
      if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0'))
        return std::unexpected(invalid);
      v.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  // For "v1.2.3-rc.1+exp.5", build is "exp.5", prerelease is "rc" and "1", and core holds 1, 2 and
  // 3.
  auto core = split_dots(rest);
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch))
    return std::unexpected(invalid);
  return v;
}

std::string SemanticVersion::to_string() const {
  // Prints the canonical form: a leading 'v' from the input is not reproduced.
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i) out += (i == 0 ? "-" : ".") + prerelease[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
    return c;
  if (a.prerelease.empty() && b.prerelease.empty()) return std::strong_ordering::equal;
  // A release ranks above its own pre-releases: 1.0.0 > 1.0.0-rc.1.
  if (a.prerelease.empty()) return std::strong_ordering::greater;
  if (b.prerelease.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // With no leading zeros a longer digit string is larger, so "9" < "10" without converting;
      // equal lengths compare as text.
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one: 1.0.0-1 < 1.0.0-alpha.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, more identifiers win: 1.0.0-alpha < 1.0.0-alpha.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace trelvik::shell::plugins
