/*
 * Decides whether WebKit's DMA-BUF renderer is turned off for this process, based on whether a GPU
 * render node exists, and remembers whether start-up set that switch so that child processes get
 * an environment without it.
 */
#include "shell/render_policy.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace trelvik::shell {

namespace {
// Set only when setenv succeeded here; a value the user already had leaves it false, and children
// then inherit the user's value.
bool switch_set_here = false;  // written once, before any thread starts
}

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  // A missing or unreadable directory ends the scan with no match, so the result is false and the
  // switch gets set.
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void choose_renderer_for_machine(const std::filesystem::path& dri_dir) {
  if (std::getenv(kDmabufRendererSwitch) || has_gpu_render_node(dri_dir)) return;
  switch_set_here = ::setenv(kDmabufRendererSwitch, "1", 0) == 0;
}

std::vector<std::string> variables_set_for_this_process() {
  if (!switch_set_here) return {};
  return {kDmabufRendererSwitch};
}

std::vector<std::string> environment_for_children(char** env) {
  const auto dropped = variables_set_for_this_process();
  std::vector<std::string> out;
  for (char** entry = env; entry && *entry; ++entry) {
    std::string_view text(*entry);
    bool drop = false;
    for (const auto& name : dropped)
      drop = drop || (text.starts_with(name) && text.size() > name.size() && text[name.size()] == '=');
    if (!drop) out.emplace_back(text);
  }
  return out;
}

}  // namespace trelvik::shell
