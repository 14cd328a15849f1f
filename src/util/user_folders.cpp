/*
 * Finds the user's home, data and cache folders. The home folder comes from HOME, else from the
 * password database. The data and cache folders use their XDG variable when it is absolute, else a
 * default below home, and are none when there is no home.
 */
#include "util/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace trelvik::util {
namespace {

std::optional<std::filesystem::path> xdg_or_home(const char* variable,
                                                 const std::filesystem::path& below_home) {
  // A relative or empty value falls through. For example, XDG_CACHE_HOME=cache gives $HOME/.cache.
  if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  if (auto home = home_folder()) return *home / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> data_home() {
  return xdg_or_home("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> cache_home() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }

}  // namespace trelvik::util
