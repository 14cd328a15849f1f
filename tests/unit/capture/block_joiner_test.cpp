#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/audio/pulse/block_joiner.h"

namespace trelvik::testing {
namespace {

using platform::audio::pulse::BlockJoiner;

// Reads of several pieces each, fed through one joiner of `capacity` bytes: the blocks that come
// out hold every byte once, in order, and each read ends with nothing left joined.
struct JoinCase {
  const char* name;
  std::size_t capacity;
  std::vector<std::vector<std::size_t>> reads;  // piece sizes of each read
  std::vector<std::size_t> blocks;              // sizes of the blocks handed on
  std::size_t copied_blocks;                    // of which came out of the joiner's buffer
};

TEST(BlockJoiner, JoinsEachReadIntoAsFewBlocksAsItsBufferHolds) {
  const JoinCase cases[] = {
      {"one piece goes on as it is", 100, {{40}}, {40}, 0},
      {"small pieces make one block", 100, {{10, 10, 10, 10}}, {40}, 1},
      {"each read is a block of its own", 100, {{10, 20}, {30}, {5, 5}}, {30, 30, 10}, 2},
      {"a full buffer goes on before the piece that does not fit", 100, {{60, 30, 20}},
       {90, 20}, 1},
      {"a piece larger than the buffer goes on alone", 100, {{20, 150, 10}}, {20, 150, 10}, 1},
      {"a read of exactly the buffer", 100, {{50, 50}}, {100}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockJoiner joiner(c.capacity);
    std::vector<std::byte> source;
    std::vector<std::byte> out;
    std::vector<std::size_t> sizes;
    std::size_t copied = 0;
    std::size_t next = 0;
    for (const auto& read : c.reads) {
      std::vector<std::vector<std::byte>> pieces;
      for (std::size_t size : read) {
        std::vector<std::byte> piece(size);
        for (auto& b : piece) b = static_cast<std::byte>(next++ % 251);
        source.insert(source.end(), piece.begin(), piece.end());
        pieces.push_back(std::move(piece));
      }
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        joiner.add(pieces[i], i + 1 == pieces.size(), [&](std::span<const std::byte> block) {
          sizes.push_back(block.size());
          // A block that is not one of the read's own pieces was copied into the buffer.
          bool own = false;
          for (const auto& p : pieces) own = own || block.data() == p.data();
          copied += own ? 0 : 1;
          out.insert(out.end(), block.begin(), block.end());
        });
      }
      EXPECT_EQ(joiner.joined_bytes(), 0u);
    }
    EXPECT_EQ(sizes, c.blocks);
    EXPECT_EQ(copied, c.copied_blocks);
    EXPECT_EQ(out, source);
  }
}

TEST(BlockJoiner, AHoleHandsOnWhatCameBeforeIt) {
  BlockJoiner joiner(100);
  std::vector<std::size_t> sizes;
  const auto deliver = [&](std::span<const std::byte> block) { sizes.push_back(block.size()); };
  std::vector<std::byte> a(10), b(20);
  joiner.add(a, false, deliver);
  joiner.add(b, false, deliver);
  EXPECT_TRUE(sizes.empty());
  joiner.flush(deliver);  // the hole: the stream goes on after it
  joiner.add(a, true, deliver);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{30, 10}));
  joiner.flush(deliver);
  EXPECT_EQ(sizes.size(), 2u);  // nothing joined, nothing handed on
}

}  // namespace
}  // namespace trelvik::testing
