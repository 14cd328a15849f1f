#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace trelvik::audio {

// A fixed-capacity FIFO of samples over one ring allocated up front. Appending past the
// capacity overwrites the oldest samples, which is exactly "append, then drop the surplus from
// the front", without ever reallocating.
class SampleQueue {
 public:
  explicit SampleQueue(std::size_t capacity);  // capacity > 0

  // Appends `samples`; returns how many of the oldest samples had to go to stay in capacity.
  std::uint64_t append(std::span<const float> samples);

  // Moves up to `count` samples from the front into `out`; returns how many were moved.
  std::size_t take_front(std::size_t count, float* out);

  void clear() { head_ = size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return ring_.size(); }

 private:
  std::vector<float> ring_;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t size_ = 0;
};

}  // namespace trelvik::audio
