#pragma once

#include <cstdint>
#include <utility>

namespace trelvik::platform::audio {

// Runs `body` where a C library (the sound server's client library) called us: an exception
// must never unwind into it, so it ends here. True when `body` finished, false when it threw.
template <class Body>
bool run_at_callback_boundary(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    return false;
  }
}

// Writes "[audio] se descartaron N bloques de audio que no se pudieron procesar" to standard
// error when `count` is above 0: the blocks a callback dropped because handling them failed
// (an allocation, most likely). Called once, when the stream that counted them ends.
void report_dropped_blocks(std::uint64_t count);

}  // namespace trelvik::platform::audio
