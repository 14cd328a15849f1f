#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace trelvik::shell::plugins {

// The running program's own file, read once at start (after an update /proc/self/exe names
// the replaced, deleted file).
std::expected<std::filesystem::path, std::string> current_executable_path();
// The same, as read the first time it was asked (call it early, before any update).
std::expected<std::filesystem::path, std::string> launch_executable_path();

// Replaces `target` with `contents` atomically: a temporary file in the same folder is written,
// given the target's permissions, flushed to disk and renamed over it, and the folder is
// flushed too. On any failure the temporary file is removed and `target` is untouched.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> contents);

}  // namespace trelvik::shell::plugins
