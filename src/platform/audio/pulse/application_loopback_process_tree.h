#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace trelvik::platform::audio::pulse {

// The parent of process `pid` as /proc tells it; nullopt when the process is gone.
std::optional<std::uint32_t> parent_process(std::uint32_t pid,
                                            const std::filesystem::path& proc = "/proc");

// True when `pid` is `root` or one of its descendants (children, grandchildren…).
bool in_process_tree(std::uint32_t pid, std::uint32_t root,
                     const std::filesystem::path& proc = "/proc");

// True when process `pid` exists.
bool process_exists(std::uint32_t pid, const std::filesystem::path& proc = "/proc");

}  // namespace trelvik::platform::audio::pulse
