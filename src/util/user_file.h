#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace trelvik::util {

// What the program writes for the user outside its own folders (a saved copy, the desktop entry,
// its icon, the list of default applications): a new file or folder gets the session's mode
// (session_umask.h), a file it replaces keeps its mode, and a file is written beside its place
// and renamed into it, so that a write cut short never leaves half a file under the name.
// A symbolic link at the target is written through: its target gets the new contents and the
// link stays.

// Creates `folder` and its missing parents. Those below `base` get the session's folder mode;
// `base` itself (an XDG base folder such as ~/.local/share), when missing, gets 0700 as the XDG
// rules ask. Existing folders are left as they are.
std::expected<void, std::error_code> make_user_folders(const std::filesystem::path& folder,
                                                       const std::filesystem::path& base);

// Whether a file that is replaced keeps its mode: the user's files do; a file the program
// writes whole at every start (its desktop entry, its icon) gets the session's mode again, which
// also mends one that an earlier version left private.
enum class ReplacedMode { Kept, Session };

// Puts `content` at `target`.
std::expected<void, std::error_code> write_user_file(const std::filesystem::path& target,
                                                     std::string_view content,
                                                     ReplacedMode replaced = ReplacedMode::Kept);

// Copies the regular file `source` to `target`. A target that is the source itself is refused
// (file_exists), so the source is never replaced by a copy of itself.
std::expected<void, std::error_code> copy_to_user_file(const std::filesystem::path& source,
                                                       const std::filesystem::path& target);

}  // namespace trelvik::util
