#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

namespace trelvik::audio {

// Recordings and their metadata are the user's alone: every file the engine creates in the
// recordings folder gets mode 0600, whatever the process's umask.

// Creates the new file `path` for writing with mode 0600. Whatever already has that name (a
// file, a link, a pipe) makes it fail with EEXIST and stays as it is: a link is never followed.
// The descriptor, which the caller closes, or the errno.
std::expected<int, int> create_private_file(const std::filesystem::path& path);

// Replaces `target` with `content` as one step: the bytes go to `temporary`, reach the disk, and
// only then is `temporary` renamed over `target`. A failure leaves `target` as it was and removes
// `temporary`. The temporary file is locked while it is written, so a listing never removes a
// write in progress (see remove_abandoned_temporary); one that a crash left at its name, or
// anything else there that no writer of ours made (a link, a pipe), is removed first, without
// touching what a link points to. The errno on failure.
std::expected<void, int> replace_private_file(const std::filesystem::path& target,
                                              const std::filesystem::path& temporary,
                                              std::string_view content);

// Removes a temporary file that no writer holds any more (one left by a crash); a file that a
// replace_private_file still writes is left alone, and so is anything that is not a regular
// file. Never waits, not even on a pipe at the name.
void remove_abandoned_temporary(const std::filesystem::path& temporary);

}  // namespace trelvik::audio
