#include "util/thread_name.h"

#include <pthread.h>

namespace trelvik {
namespace {
thread_local std::string full_name;
}

std::string system_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  // Back up over UTF-8 continuation bytes so the kept part stays valid text.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  full_name = std::string(name);
  pthread_setname_np(pthread_self(), system_thread_name(name).c_str());
}

const std::string& current_thread_name() { return full_name; }

}  // namespace trelvik
