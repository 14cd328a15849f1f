#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/window_system.h"

namespace trelvik::audio {

inline constexpr std::string_view kWindowListFailed = "No pudimos listar las ventanas abiertas.";

// One window the user can pick to record its application's audio.
struct AudioWindow {
  std::string id;          // the handle in lower-case hexadecimal; compared only as text
  std::uint32_t pid = 0;   // the process that created the window
  std::string title;       // well-formed UTF-8

  bool operator==(const AudioWindow&) const = default;
};

// The compact JSON array the page receives: [{"id":…,"pid":…,"title":…},…].
std::string to_json(const std::vector<AudioWindow>& windows);

// The capturable windows of the desktop, sorted by title; built anew on every call.
std::expected<std::vector<AudioWindow>, std::string> list_windows();
std::expected<std::vector<AudioWindow>, std::string> list_windows(
    const platform::windows::WindowSystem& system);

// Appends `window` to `list` when it is visible, titled and owned by a process other than
// `own_pid`. Always lets the enumeration go on.
bool collect_window(const platform::windows::WindowQueries& queries,
                    platform::windows::WindowHandle window, std::vector<AudioWindow>& list,
                    std::uint32_t own_pid);

}  // namespace trelvik::audio
