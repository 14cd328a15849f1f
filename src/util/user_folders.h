#pragma once

#include <filesystem>
#include <optional>

namespace trelvik::util {

// This user's folders by the XDG base-directory rules: the variable when it holds an absolute
// path (a relative one is invalid and ignored), else the default below the home folder. None
// when there is no home folder to fall back on.
std::optional<std::filesystem::path> home_folder();
std::optional<std::filesystem::path> data_home();   // $XDG_DATA_HOME, ~/.local/share
std::optional<std::filesystem::path> cache_home();  // $XDG_CACHE_HOME, ~/.cache

}  // namespace trelvik::util
