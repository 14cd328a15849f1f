#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

namespace trelvik::platform::audio::pulse {

// Joins the pieces of one read from a record stream into one block, so that the read costs the
// recording one hand-off however many pieces the server sent: a server whose sink renders in
// steps of a few milliseconds sends a few hundred pieces a second per stream. Pieces keep their
// order and their bytes; a read of a single piece goes on as it is, without a copy. The buffer is
// reserved once, so joining never allocates; a read larger than it goes on in several blocks.
class BlockJoiner {
 public:
  explicit BlockJoiner(std::size_t capacity_bytes) : buffer_(capacity_bytes) {}

  // Adds the next piece of the read; `last` says that no piece follows it in this read. Hands
  // on, through `deliver(std::span<const std::byte>)`, each block that is complete: at the last
  // piece everything joined so far. `deliver` must not throw.
  template <class Deliver>
  void add(std::span<const std::byte> piece, bool last, Deliver&& deliver) {
    if (used_ + piece.size() > buffer_.size()) flush(deliver);
    if (used_ == 0 && (last || piece.size() > buffer_.size())) {
      if (!piece.empty()) deliver(piece);
      return;
    }
    std::memcpy(buffer_.data() + used_, piece.data(), piece.size());
    used_ += piece.size();
    if (last) flush(deliver);
  }

  // Hands on what is joined, if anything: at the end of a read, or before a hole in the stream.
  template <class Deliver>
  void flush(Deliver&& deliver) {
    if (used_ == 0) return;
    const std::span<const std::byte> block(buffer_.data(), used_);
    used_ = 0;  // the bytes stay in place until the next add
    deliver(block);
  }

  std::size_t joined_bytes() const { return used_; }

 private:
  std::vector<std::byte> buffer_;
  std::size_t used_ = 0;
};

}  // namespace trelvik::platform::audio::pulse
