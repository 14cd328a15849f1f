/*
 * Reads and rewrites mimeapps.list line by line: lines_of splits the text, each_line tracks
 * whether each line lies in [Default Applications] and yields its key and value, and the two
 * public functions work through that walk.
 */
#include "shell/plugins/deep_link/mimeapps_list.h"

#include <vector>

namespace trelvik::shell::plugins {
namespace {

constexpr std::string_view kDefaultsGroup = "[Default Applications]";
constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // Keeps from the first to the last non-blank character, e.g. " a b\r" gives "a b".
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // A last line without a newline is kept; a trailing newline adds no empty line.
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_group(std::string_view line) {
  line = trimmed(line);
  return line.starts_with('[') && line.ends_with(']');
}

// Walks the list's lines, telling `visit` for each whether it is in [Default Applications] and,
// for a "key=value" line there, its key and value (empty otherwise).
template <typename Visit>
void each_line(const std::vector<std::string_view>& lines, Visit visit) {
  bool in_defaults = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = trimmed(lines[i]);
    // Each group line resets the flag, so later other groups don't count.
    if (is_group(line)) in_defaults = line == kDefaultsGroup;
    const auto equals = line.find('=');
    const bool entry = in_defaults && !line.starts_with('#') && equals != std::string_view::npos;
    visit(i, in_defaults, entry ? trimmed(line.substr(0, equals)) : std::string_view{},
          entry ? trimmed(line.substr(equals + 1)) : std::string_view{});
  }
}

}  // namespace

std::optional<std::string> default_entry(std::string_view list, std::string_view type) {
  std::optional<std::string> found;
  each_line(lines_of(list), [&](std::size_t, bool, std::string_view key, std::string_view value) {
    if (key != type) return;
    // E.g. "a.desktop;b.desktop" gives a.desktop; later lines overwrite found, and an empty first
    // item clears an earlier one.
    const auto first = trimmed(value.substr(0, value.find(';')));
    found = first.empty() ? std::nullopt : std::optional<std::string>(first);
  });
  return found;
}

std::string with_default_entry(std::string_view list, std::string_view type, std::string_view entry) {
  const std::string line = std::string(type) + "=" + std::string(entry);
  std::vector<std::string> out;
  const auto lines = lines_of(list);
  bool replaced = false;
  std::optional<std::size_t> end_of_group;  // after the first group's last non-blank line
  bool in_first_group = false, first_group_seen = false;
  each_line(lines, [&](std::size_t i, bool in_defaults, std::string_view key, std::string_view) {
    // Each such line is replaced, so duplicates all become the new line.
    if (key == type) {
      out.push_back(line);
      replaced = true;
      return;
    }
    out.emplace_back(lines[i]);
    if (is_group(lines[i])) {
      // Only the first defaults group takes the insert; a repeated one later does not.
      in_first_group = in_defaults && !first_group_seen;
      first_group_seen = first_group_seen || in_defaults;
    }
    // Points after the group's last non-blank line, so trailing blank lines stay after the insert.
    if (in_first_group && !trimmed(lines[i]).empty()) end_of_group = out.size();
  });
  if (!replaced) {
    if (end_of_group) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(*end_of_group), line);
    } else {
      // A blank line parts the new group from non-blank text before it.
      if (!out.empty() && !trimmed(out.back()).empty()) out.emplace_back();
      out.emplace_back(kDefaultsGroup);
      out.push_back(line);
    }
  }
  std::string text;
  for (const auto& l : out) text += l + "\n";
  return text;
}

}  // namespace trelvik::shell::plugins
