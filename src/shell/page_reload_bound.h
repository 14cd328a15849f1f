#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace trelvik::shell {

// Whether a page whose web process ended is loaded again. A page that takes its process down
// at once every time would otherwise reload without end, so only a few reloads are allowed
// within a stretch of time; a page that crashes now and then is always brought back.
class PageReloadBound {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageReloadBound(std::size_t reloads = 3, Clock::duration window = std::chrono::minutes(1))
      : reloads_(reloads), window_(window) {}

  // Counts a reload at `now` and answers whether it may happen.
  bool allow(Clock::time_point now);

 private:
  std::size_t reloads_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;  // the reloads made within the last window, oldest first
};

}  // namespace trelvik::shell
