/*
 * Builds the list of windows a user may pick for application capture, and its JSON form.
 * list_windows walks the window system, collect_window filters each window into an AudioWindow
 * with a hexadecimal id and a repaired title, and sort_by_title then orders the result by a
 * lower-cased key.
 */
#include "audio/application/window_list.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "audio/application/title_text.h"
#include "util/json_writer.h"

namespace trelvik::audio {
namespace {

// Writes the handle in base 16 with lower-case digits and no prefix, so 255 becomes "ff".
std::string hexadecimal(platform::windows::WindowHandle handle) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, handle, 16).ptr;
  return std::string(digits, end);
}

void sort_by_title(std::vector<AudioWindow>& windows) {
  struct Keyed {
    std::string key;
    AudioWindow window;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(windows.size());
  // Each key is computed once per window rather than on every comparison. The windows are moved
  // out here and moved back below, slot by slot, so the vector keeps its size.
  for (auto& window : windows) keyed.push_back({title_sort_key(window.title), std::move(window)});
  // Stable, so titles that lower-case alike keep the order the system reported them in.
  std::ranges::stable_sort(keyed, {}, &Keyed::key);
  for (std::size_t i = 0; i < keyed.size(); ++i) windows[i] = std::move(keyed[i].window);
}

}  // namespace

std::string to_json(const std::vector<AudioWindow>& windows) {
  json::Writer w;
  w.begin_array();
  for (const auto& window : windows) {
    w.begin_object()
        .member("id", window.id)
        .member("pid", window.pid)
        .member("title", window.title)
        .end_object();
  }
  w.end_array();
  return std::move(w).take();
}

bool collect_window(const platform::windows::WindowQueries& queries,
                    platform::windows::WindowHandle window, std::vector<AudioWindow>& list,
                    std::uint32_t own_pid) {
  if (!queries.is_visible(window)) return true;
  const std::uint32_t pid = queries.process_id(window);
  // Our own windows are never offered, nor windows whose process is unknown.
  if (pid == 0 || pid == own_pid) return true;
  auto title = queries.title(window);
  if (!title || title->empty()) return true;
  // The title goes through valid_utf8, so the JSON and the sort key only ever see well-formed
  // UTF-8, even when the system reports broken bytes.
  list.push_back({hexadecimal(window), pid, valid_utf8(*title)});
  return true;
}

std::expected<std::vector<AudioWindow>, std::string> list_windows(
    const platform::windows::WindowSystem& system) {
  const auto own_pid = static_cast<std::uint32_t>(getpid());
  std::vector<AudioWindow> windows;
  auto walked = system.enumerate_windows(
      [&](const platform::windows::WindowQueries& queries, platform::windows::WindowHandle window) {
        return collect_window(queries, window, windows, own_pid);
      });
  // A failed walk yields only the fixed kWindowListFailed text, and any windows collected before
  // the failure are discarded.
  if (!walked) return std::unexpected(std::string(kWindowListFailed));
  // Sorting waits until the whole walk is done, so the system's order survives only among titles
  // with equal keys.
  sort_by_title(windows);
  return windows;
}

std::expected<std::vector<AudioWindow>, std::string> list_windows() {
  return list_windows(*platform::windows::desktop_window_system());
}

}  // namespace trelvik::audio
