#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace trelvik::util {

// Makes `folder` one that only this user may enter: created with mode 0700 (missing parents
// too), or an existing one tightened to 0700. A folder of another user, or a symbolic link in
// its place, is refused with a text ready to show.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// Takes the group's and others' access away from everything of this user's below `root`, as
// left by a program that ran with a looser umask. Symbolic links are neither followed nor
// changed; entries that cannot be read or changed, or vanish meanwhile, are passed over.
void make_private_below(const std::filesystem::path& root);

}  // namespace trelvik::util
