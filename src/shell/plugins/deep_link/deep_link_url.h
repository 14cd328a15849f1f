#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trelvik::shell::plugins {

// The deep link a command line carries: only a list of exactly two entries (program path and
// one argument) counts, and the argument must be an absolute URL whose scheme (in any letter
// case) is one of `schemes`. Answers the argument as it was given.
std::optional<std::string> deep_link_from_command_line(const std::vector<std::string>& argv,
                                                       const std::vector<std::string>& schemes);

}  // namespace trelvik::shell::plugins
