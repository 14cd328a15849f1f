/*
 * Keeps samples in a ring of fixed size: append first frees room by moving the head past the
 * oldest samples, then copies in at most two runs that wrap at the ring's end; take_front copies
 * out the same way.
 */
#include "audio/mixer/sample_queue.h"

#include <algorithm>

namespace trelvik::audio {

SampleQueue::SampleQueue(std::size_t capacity) : ring_(capacity) {}

std::uint64_t SampleQueue::append(std::span<const float> samples) {
  const std::size_t cap = ring_.size();
  std::uint64_t dropped = 0;
  if (samples.size() >= cap) {
    // Only the newest `cap` samples can survive; everything queued goes as well.
    dropped = size_ + (samples.size() - cap);
    samples = samples.last(cap);
    head_ = size_ = 0;
  } else if (size_ + samples.size() > cap) {
    // E.g. cap 10, size 8, 5 new: surplus 3, head moves 3, size becomes 5, then the 5 new samples
    // bring it to 10.
    const std::size_t surplus = size_ + samples.size() - cap;
    head_ = (head_ + surplus) % cap;
    size_ -= surplus;
    dropped = surplus;
  }
  const std::size_t tail = (head_ + size_) % cap;
  // The part that fits before the ring's end goes at tail; the rest wraps to index 0.
  const std::size_t first = std::min(samples.size(), cap - tail);
  std::copy_n(samples.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(tail));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), ring_.begin());
  size_ += samples.size();
  return dropped;
}

std::size_t SampleQueue::take_front(std::size_t count, float* out) {
  const std::size_t n = std::min(count, size_);
  const std::size_t cap = ring_.size();
  const std::size_t first = std::min(n, cap - head_);
  std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(head_), first, out);
  std::copy_n(ring_.begin(), n - first, out + first);
  head_ = n == 0 ? head_ : (head_ + n) % cap;
  size_ -= n;
  return n;
}

}  // namespace trelvik::audio
