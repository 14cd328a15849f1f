/*
 * Tracks accepted connections whose hand-over is still arriving, each non-blocking and with its
 * own deadline. The caller appends their descriptors to a poll set with watch, uses wait_ms as the
 * poll time-out, then calls advance with the polled entries. advance reads what each ready
 * connection holds and returns the completed hand-overs together with their connections, so they
 * can be answered. It drops failed or expired ones. watch and advance must see the same queue in
 * between, because entries are matched by position.
 */
#include "shell/plugins/single_instance/pending_hand_overs.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace trelvik::shell::plugins {

void PendingHandOvers::add(util::UniqueFd connection, Clock::time_point now) {
  const int flags = ::fcntl(connection.get(), F_GETFL);
  // Non-blocking, so read_some can drain a connection until EAGAIN. If the flags cannot be set,
  // the connection is dropped and closed.
  if (flags < 0 || ::fcntl(connection.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
  // When the queue is full, the oldest waiting connection is dropped to make room.
  if (waiting_.size() >= capacity_) waiting_.pop_front();
  waiting_.push_back({std::move(connection), {}, now + read_bound_});
}

void PendingHandOvers::watch(std::vector<pollfd>& fds) const {
  for (const auto& waiting : waiting_) fds.push_back({waiting.connection.get(), POLLIN, 0});
}

int PendingHandOvers::wait_ms(Clock::time_point now) const {
  // -1 tells poll to wait with no time-out when nothing is pending; a deadline already past gives
  // 0.
  if (waiting_.empty()) return -1;
  auto nearest = waiting_.front().deadline;
  for (const auto& waiting : waiting_) nearest = std::min(nearest, waiting.deadline);
  if (nearest <= now) return 0;
  // Rounded up, so a wake-up never comes just before the deadline it waits for.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count());
}

// Drains everything available, then judges the bytes. The marker is compared as far as it has
// arrived: with 5 bytes in, they must equal the marker's first 5. After the full marker, the
// decoder's none means More and its error means Dropped.
PendingHandOvers::Progress PendingHandOvers::read_some(Waiting& waiting, HandOver& out) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(waiting.connection.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return Progress::Dropped;  // closed before its hand-over was whole, or failed
    // Everything past the marker plus the hand-over limit is dropped rather than buffered.
    if (waiting.received.size() + static_cast<std::size_t>(n) > kHandOverMarker.size() + kMaxHandOverBytes)
      return Progress::Dropped;
    waiting.received.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string_view received = waiting.received;
  const std::size_t marked = std::min(received.size(), kHandOverMarker.size());
  if (received.substr(0, marked) != kHandOverMarker.substr(0, marked)) return Progress::Dropped;
  if (marked < kHandOverMarker.size()) return Progress::More;
  auto decoded = decode_hand_over(received.substr(kHandOverMarker.size()));
  if (!decoded) return Progress::Dropped;
  if (!*decoded) return Progress::More;
  out = std::move(**decoded);
  return Progress::Complete;
}

std::vector<PendingHandOvers::Arrived> PendingHandOvers::advance(std::span<const pollfd> polled,
                                                                 Clock::time_point now) {
  std::vector<Arrived> arrived;
  std::deque<Waiting> still;
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    Waiting& waiting = waiting_[i];
    // The fd check guards against poll entries that do not line up with the queue; an entry past
    // the end of polled counts as not ready.
    const bool ready = i < polled.size() && polled[i].fd == waiting.connection.get() && polled[i].revents != 0;
    if (ready) {
      HandOver hand_over;
      const Progress progress = read_some(waiting, hand_over);
      if (progress == Progress::Complete) {
        arrived.push_back({std::move(waiting.connection), std::move(hand_over)});
        continue;
      }
      if (progress == Progress::Dropped) continue;
    }
    // Entries that are not ready or still incomplete are kept only until their deadline.
    if (waiting.deadline > now) still.push_back(std::move(waiting));
  }
  waiting_ = std::move(still);
  return arrived;
}

}  // namespace trelvik::shell::plugins
