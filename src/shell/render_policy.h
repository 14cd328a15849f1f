#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace trelvik::shell {

// True when `dri_dir` holds a GPU render node (renderD*). Without one, GL in the web view is
// Mesa's software rasteriser: it compiles its shaders with LLVM before the first frame (about
// 400 ms of start-up here) and then draws slower than WebKit's own CPU painting.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// WebKit's switch away from its DMA-BUF renderer. Without a GPU that path only adds work before
// the first paint (about 100 ms here), but WebKit offers the choice only as an environment
// variable: we set it for our own process and keep it from the programs we start.
inline constexpr const char* kDmabufRendererSwitch = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Turns the switch on when `dri_dir` has no GPU render node and the user has not set it.
// Call before any thread starts: setenv is not thread-safe.
void choose_renderer_for_machine(const std::filesystem::path& dri_dir = "/dev/dri");

// The variables this process's start-up added; programs we launch must not inherit them.
std::vector<std::string> variables_set_for_this_process();

// An environ-style list without the variables of variables_set_for_this_process().
std::vector<std::string> environment_for_children(char** env);

}  // namespace trelvik::shell
