#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "shell/plugins/single_instance/hand_over.h"
#include "util/unique_fd.h"

namespace trelvik::shell::plugins {

// Marks a connection as one of ours before the hand-over itself; raised with the framing.
inline constexpr std::string_view kHandOverMarker = "trelvik-hand-over/2\n";

// The connections to the instance socket whose hand-over is still arriving. Each is read as its
// bytes come and has a deadline of its own, so a sender that is slow or says nothing holds up
// nobody else; past its deadline, closed or not one of ours, a connection is dropped.
class PendingHandOvers {
 public:
  using Clock = std::chrono::steady_clock;

  struct Arrived {
    util::UniqueFd connection;  // still open: the sender waits on it for the answer
    HandOver hand_over;
  };

  // At most `capacity` connections wait at once; a new one beyond that drops the oldest.
  PendingHandOvers(std::size_t capacity, Clock::duration read_bound)
      : capacity_(capacity), read_bound_(read_bound) {}

  // A newly accepted connection, switched to non-blocking reads here.
  void add(util::UniqueFd connection, Clock::time_point now);

  // Appends one entry per waiting connection, in order, for poll() to watch for input.
  void watch(std::vector<pollfd>& fds) const;
  // How long poll() may sleep before the nearest deadline, in milliseconds; -1 without any.
  int wait_ms(Clock::time_point now) const;

  // Reads the connections whose entries `polled` (as filled by poll() after watch()) marks
  // ready, drops those done for, and hands back every hand-over that is now complete.
  std::vector<Arrived> advance(std::span<const pollfd> polled, Clock::time_point now);

 private:
  struct Waiting {
    util::UniqueFd connection;
    std::string received;
    Clock::time_point deadline;
  };
  enum class Progress { More, Complete, Dropped };
  static Progress read_some(Waiting& waiting, HandOver& out);

  std::size_t capacity_;
  Clock::duration read_bound_;
  std::deque<Waiting> waiting_;  // oldest first
};

}  // namespace trelvik::shell::plugins
