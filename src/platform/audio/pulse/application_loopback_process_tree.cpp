#include "platform/audio/pulse/application_loopback_process_tree.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace trelvik::platform::audio::pulse {

std::optional<std::uint32_t> parent_process(std::uint32_t pid, const std::filesystem::path& proc) {
  std::ifstream stat(proc / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "pid (command) state ppid …": the command may hold spaces and parentheses, so the fields
  // start after the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 >= line.size()) return std::nullopt;
  const char* first = line.data() + close + 4;  // past ") S "
  std::uint32_t parent = 0;
  auto [end, error] = std::from_chars(first, line.data() + line.size(), parent);
  if (error != std::errc{}) return std::nullopt;
  return parent;
}

bool in_process_tree(std::uint32_t pid, std::uint32_t root, const std::filesystem::path& proc) {
  if (pid == 0 || root == 0) return false;
  // Process trees are shallow; the bound only guards against a /proc that changes under us.
  for (int depth = 0; depth < 512 && pid > 1; ++depth) {
    if (pid == root) return true;
    auto parent = parent_process(pid, proc);
    if (!parent) return false;
    pid = *parent;
  }
  return pid == root;
}

bool process_exists(std::uint32_t pid, const std::filesystem::path& proc) {
  std::error_code error;
  return pid != 0 && std::filesystem::exists(proc / std::to_string(pid), error);
}

}  // namespace trelvik::platform::audio::pulse
