/*
 * Allows a reload only while fewer than the limit remain within the sliding window, recording each
 * allowed one.
 */
#include "shell/page_reload_bound.h"

namespace trelvik::shell {

bool PageReloadBound::allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  if (recent_.size() >= reloads_) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace trelvik::shell
