#pragma once

#include <filesystem>

namespace trelvik::shell {

// True when `dri_dir` holds a GPU render node (renderD*). Without one, GL in the web view is
// Mesa's software rasteriser: it compiles its shaders with LLVM before the first frame (about
// 400 ms of start-up here) and then draws slower than WebKit's own CPU painting.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace trelvik::shell
