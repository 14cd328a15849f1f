#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <variant>

#include "audio/audio_chunk.h"

namespace trelvik::audio {

namespace detail {
struct ChunkChannelState;
}
struct ChunkChannel;
ChunkChannel make_chunk_channel();

// Sending end of the chunk channel: unbounded, many senders, one receiver. Copies are further
// senders. send() never blocks and takes no lock, so audio callbacks may call it.
class ChunkSender {
 public:
  ChunkSender(const ChunkSender& other);
  ChunkSender& operator=(const ChunkSender& other);
  ChunkSender(ChunkSender&& other) noexcept;
  ChunkSender& operator=(ChunkSender&& other) noexcept;
  ~ChunkSender();

  // False when the receiver is gone; the chunk is then simply released.
  bool send(AudioChunk chunk) const;

 private:
  friend ChunkChannel make_chunk_channel();
  explicit ChunkSender(std::shared_ptr<detail::ChunkChannelState> state);
  void release();
  std::shared_ptr<detail::ChunkChannelState> state_;
};

enum class RecvStatus { Chunk, Timeout, Disconnected };

struct RecvResult {
  RecvStatus status;
  AudioChunk chunk;  // filled when status is Chunk
};

// Receiving end. Once every sender is gone and the queue is empty, recv reports Disconnected.
class ChunkReceiver {
 public:
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept;
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  ~ChunkReceiver();

  RecvResult recv_for(std::chrono::milliseconds timeout);
  std::optional<AudioChunk> try_recv();

 private:
  friend ChunkChannel make_chunk_channel();
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkChannelState> state);
  void release();
  std::shared_ptr<detail::ChunkChannelState> state_;
};

struct ChunkChannel {
  ChunkSender sender;
  ChunkReceiver receiver;
};

ChunkChannel make_chunk_channel();

}  // namespace trelvik::audio
