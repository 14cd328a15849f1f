#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trelvik::shell::plugins {

// The user's default applications (`mimeapps.list`), read and edited line by line: a line that a
// strict key-file reader refuses (one without "=", a stray word) is kept as it is, like every
// other line, comment and group of the file.

// The desktop entry named first as the default of `type` in [Default Applications] (the last
// such line counts, as for key-file readers); none when the list names none.
std::optional<std::string> default_entry(std::string_view list, std::string_view type);

// `list` with `entry` as the default of `type`: each line of that key in [Default Applications]
// becomes "type=entry"; without one, the line is added at the end of the first such group, or in
// a new group at the end of the list.
std::string with_default_entry(std::string_view list, std::string_view type, std::string_view entry);

}  // namespace trelvik::shell::plugins
