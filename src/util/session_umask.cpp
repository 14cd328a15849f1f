#include "util/session_umask.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>

namespace trelvik::util {
namespace {

constexpr int kNotRecorded = -1;
std::atomic<int> recorded{kNotRecorded};

// The process's umask without changing it (setting and restoring it would race other threads).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

}  // namespace

void use_private_umask() { recorded = static_cast<int>(::umask(077)); }

mode_t session_umask() {
  const int mask = recorded;
  return mask == kNotRecorded ? current_umask() : static_cast<mode_t>(mask);
}

mode_t session_file_mode() { return 0666 & ~session_umask(); }
mode_t session_folder_mode() { return 0777 & ~session_umask(); }

}  // namespace trelvik::util
