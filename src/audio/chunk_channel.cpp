#include "audio/chunk_channel.h"

#include <semaphore.h>

#include <cerrno>
#include <ctime>
#include <thread>

namespace trelvik::audio {
namespace detail {

// A node-based multi-producer single-consumer queue: a producer links its node with one atomic
// exchange, so sending never waits on a lock held by another thread (audio callbacks send). A
// POSIX semaphore counts the nodes (plus one wake-up when the last sender leaves) so the
// receiver can sleep with a timeout; sem_post is a plain futex operation.
struct Node {
  std::atomic<Node*> next{nullptr};
  AudioChunk chunk;
};

void free_node(Node* node) { std::unique_ptr<Node> owned(node); }

struct ChunkChannelState {
  ChunkChannelState() {
    head.store(&stub);
    tail = &stub;
    sem_init(&ready, 0, 0);
  }
  ~ChunkChannelState() {
    while (pop()) {
    }
    if (tail != &stub) free_node(tail);
    sem_destroy(&ready);
  }
  ChunkChannelState(const ChunkChannelState&) = delete;
  ChunkChannelState& operator=(const ChunkChannelState&) = delete;

  void push(AudioChunk chunk) {
    auto owned = std::make_unique<Node>();
    owned->chunk = std::move(chunk);
    Node* node = owned.release();  // owned by the queue from here; freed by pop()
    Node* prev = head.exchange(node, std::memory_order_acq_rel);
    prev->next.store(node, std::memory_order_release);
    sem_post(&ready);
  }

  // Consumer only. Yields the oldest chunk, or nothing when no linked node follows the tail.
  std::optional<AudioChunk> pop() {
    Node* next = tail->next.load(std::memory_order_acquire);
    if (next == nullptr) return std::nullopt;
    AudioChunk chunk = std::move(next->chunk);
    if (tail != &stub) free_node(tail);
    tail = next;  // `next` becomes the new dummy; its chunk was moved out
    return chunk;
  }

  // A producer may have swapped the head but not yet linked its node; it is between two
  // instructions, so waiting for the link is a matter of a few spins.
  bool pending_link() const { return head.load(std::memory_order_acquire) != tail; }

  std::atomic<Node*> head;
  Node* tail;
  Node stub;
  std::atomic<std::size_t> senders{1};
  std::atomic<bool> receiver_alive{true};
  bool disconnected = false;  // consumer only
  sem_t ready;
};

}  // namespace detail

using detail::ChunkChannelState;

ChunkSender::ChunkSender(std::shared_ptr<ChunkChannelState> state) : state_(std::move(state)) {}

ChunkSender::ChunkSender(const ChunkSender& other) : state_(other.state_) {
  if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
}

ChunkSender& ChunkSender::operator=(const ChunkSender& other) {
  if (this != &other) {
    release();
    state_ = other.state_;
    if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
  }
  return *this;
}

ChunkSender::ChunkSender(ChunkSender&& other) noexcept : state_(std::move(other.state_)) {}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkSender::~ChunkSender() { release(); }

void ChunkSender::release() {
  if (!state_) return;
  // The last sender wakes the receiver once so it can report the end of the stream.
  if (state_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) sem_post(&state_->ready);
  state_.reset();
}

bool ChunkSender::send(AudioChunk chunk) const {
  if (!state_ || !state_->receiver_alive.load(std::memory_order_acquire)) return false;
  state_->push(std::move(chunk));
  return true;
}

ChunkReceiver::ChunkReceiver(std::shared_ptr<ChunkChannelState> state) : state_(std::move(state)) {}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() { release(); }

void ChunkReceiver::release() {
  if (!state_) return;
  state_->receiver_alive.store(false, std::memory_order_release);
  while (state_->pop()) {
  }
  state_.reset();
}

std::optional<AudioChunk> ChunkReceiver::try_recv() {
  if (!state_) return std::nullopt;
  auto chunk = state_->pop();
  if (chunk) sem_trywait(&state_->ready);  // its wake-up token; a late one only wakes once
  return chunk;
}

RecvResult ChunkReceiver::recv_for(std::chrono::milliseconds timeout) {
  if (!state_) return {RecvStatus::Disconnected, {}};
  auto& s = *state_;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  deadline.tv_nsec += static_cast<long>(ns % 1'000'000'000);
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  for (;;) {
    // Semaphore tokens are only wake-up hints: a token left over (posted after its chunk was
    // taken) costs one spurious pass of this loop, never a missed chunk.
    if (auto chunk = s.pop()) {
      sem_trywait(&s.ready);
      return {RecvStatus::Chunk, std::move(*chunk)};
    }
    if (s.pending_link()) {
      std::this_thread::yield();
      continue;
    }
    if (s.disconnected || s.senders.load(std::memory_order_acquire) == 0) {
      if (s.pending_link()) continue;
      s.disconnected = true;
      return {RecvStatus::Disconnected, {}};
    }
    if (sem_clockwait(&s.ready, CLOCK_MONOTONIC, &deadline) != 0) {
      if (errno == EINTR) continue;
      return {RecvStatus::Timeout, {}};
    }
    // Woken with this token consumed: take the chunk without consuming another one.
    if (auto chunk = s.pop()) return {RecvStatus::Chunk, std::move(*chunk)};
  }
}

ChunkChannel make_chunk_channel() {
  auto state = std::make_shared<ChunkChannelState>();
  return ChunkChannel{ChunkSender(state), ChunkReceiver(state)};
}

}  // namespace trelvik::audio
