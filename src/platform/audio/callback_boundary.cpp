/*
 * Prints to standard error how many audio blocks a stream dropped, and prints nothing when none
 * were dropped.
 */
#include "platform/audio/callback_boundary.h"

#include <cstdio>

namespace trelvik::platform::audio {

void report_dropped_blocks(std::uint64_t count) {
  if (count == 0) return;
  std::fprintf(stderr, "[audio] se descartaron %llu bloques de audio que no se pudieron procesar\n",
               static_cast<unsigned long long>(count));
}

}  // namespace trelvik::platform::audio
