/*
 * Tests the channel from make_chunk_channel. Copies of a sender share one channel, and the
 * receiver gets chunks in send order, waiting with recv_for up to a timeout. It reports
 * Disconnected only once every sender is gone and the queue is drained. A send returns false once
 * the receiver has been destroyed. The threaded cases check that concurrent senders lose no chunk
 * and that a receiver already waiting wakes for a late one.
 */
#include "audio/chunk_channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace trelvik::audio {
namespace {

// A one-sample chunk at 48000 Hz whose single value tags it, so tests tell chunks apart by
// samples[0].
AudioChunk chunk_of(float value, AudioSource source = AudioSource::Microphone) {
  return AudioChunk{{value}, 48000, source};
}

TEST(ChunkChannel, DeliversInOrderThenReportsEndOnceAllSendersAreGone) {
  auto [sender, receiver] = make_chunk_channel();
  auto second = sender;
  ASSERT_TRUE(sender.send(chunk_of(1)));
  ASSERT_TRUE(second.send(chunk_of(2, AudioSource::System)));
  {
    // Destroying one copy must not close the channel while `second` still holds it.
    ChunkSender gone = std::move(sender);
  }
  auto a = receiver.recv_for(std::chrono::milliseconds(10));
  ASSERT_EQ(a.status, RecvStatus::Chunk);
  EXPECT_EQ(a.chunk.samples[0], 1);
  // One sender still holds the channel open: no end of stream yet, just a timeout.
  auto b = receiver.recv_for(std::chrono::milliseconds(10));
  ASSERT_EQ(b.status, RecvStatus::Chunk);
  EXPECT_EQ(b.chunk.source, AudioSource::System);
  EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(20)).status, RecvStatus::Timeout);
  { ChunkSender last = std::move(second); }
  EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(1000)).status, RecvStatus::Disconnected);
  // A second call after the end still gives Disconnected, neither a chunk nor a timeout.
  EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(1000)).status, RecvStatus::Disconnected);
}

TEST(ChunkChannel, QueuedChunksAreDrainedBeforeTheEnd) {
  auto channel = make_chunk_channel();
  for (int i = 0; i < 5; ++i) channel.sender.send(chunk_of(static_cast<float>(i)));
  { ChunkSender gone = std::move(channel.sender); }
  for (int i = 0; i < 5; ++i) {
    // A zero timeout still returns chunks that are already queued. Only after the fifth one does
    // the missing sender show as Disconnected.
    auto r = channel.receiver.recv_for(std::chrono::milliseconds(0));
    ASSERT_EQ(r.status, RecvStatus::Chunk);
    EXPECT_EQ(r.chunk.samples[0], static_cast<float>(i));
  }
  EXPECT_EQ(channel.receiver.recv_for(std::chrono::milliseconds(0)).status,
            RecvStatus::Disconnected);
}

TEST(ChunkChannel, SendFailsOnceTheReceiverIsGone) {
  auto channel = make_chunk_channel();
  ChunkSender sender = channel.sender;
  { ChunkReceiver gone = std::move(channel.receiver); }
  EXPECT_FALSE(sender.send(chunk_of(1)));
}

TEST(ChunkChannel, ManySendersOnOtherThreadsLoseNothing) {
  auto channel = make_chunk_channel();
  constexpr int kThreads = 4, kPerThread = 5000;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread captures its own copy of the sender, so the end of stream can come only after
    // every thread has finished sending; the test's own copy is released just after the loop.
    threads.emplace_back([sender = channel.sender, t] {
      for (int i = 0; i < kPerThread; ++i) sender.send(chunk_of(static_cast<float>(t)));
    });
  }
  { ChunkSender mine = std::move(channel.sender); }
  std::vector<int> per_thread(kThreads);
  for (;;) {
    // The 2 s limit only guards against a hang: the loop ends on Disconnected, which follows all 4
    // × 5000 = 20000 chunks.
    auto r = channel.receiver.recv_for(std::chrono::milliseconds(2000));
    if (r.status == RecvStatus::Disconnected) break;
    ASSERT_EQ(r.status, RecvStatus::Chunk);
    // The sample value is the sending thread's index, 0 to 3, used directly as the counter slot.
    ++per_thread[static_cast<int>(r.chunk.samples[0])];
  }
  for (int n : per_thread) EXPECT_EQ(n, kPerThread);
}

TEST(ChunkChannel, ReceiverWakesForAChunkSentWhileItWaits) {
  auto channel = make_chunk_channel();
  std::jthread late([sender = channel.sender] {
    // The 20 ms delay lets the receiver be blocked in recv_for before the chunk exists; the 5 s
    // limit is far above it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sender.send(chunk_of(7));
  });
  auto r = channel.receiver.recv_for(std::chrono::milliseconds(5000));
  ASSERT_EQ(r.status, RecvStatus::Chunk);
  EXPECT_EQ(r.chunk.samples[0], 7);
}

}  // namespace
}  // namespace trelvik::audio
