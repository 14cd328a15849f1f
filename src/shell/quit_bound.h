#pragma once

#include <chrono>

namespace trelvik::shell {

// How long the process may take to end once its event loop has ended, whatever its workers, its
// transfers or the network still do. A later start waits longer than this for the lock of an
// instance that is quitting, so it never gives up on one that is about to end.
inline constexpr std::chrono::seconds kQuitBound{5};

}  // namespace trelvik::shell
