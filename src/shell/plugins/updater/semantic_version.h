#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::shell::plugins {

// MAJOR.MINOR.PATCH with an optional pre-release and build part, ordered by semantic-version
// precedence: a pre-release comes before its release, build data does not count.
struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;
  std::string build;

  static std::expected<SemanticVersion, std::string> parse(std::string_view text);
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return (a <=> b) == 0;
  }
};

}  // namespace trelvik::shell::plugins
