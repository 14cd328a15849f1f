/*
 * Scripts the platform application loopback for capture tests. One State behind a mutex is shared
 * by the fake, by the System that prepare() returns, and by every Client that System activates.
 * The test thread can therefore queue packets, arm failures and read Observed while the capture
 * thread runs. Calls go prepare, then activate(pid), then initialize, capture_client, start, a
 * loop of next_packet_size and read_packet, and finally stop. Each step can be made to fail with a
 * reason or to throw. Each Client counts itself in live_clients from construction to destruction.
 */
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/application_loopback.h"
#include "util/thread_name.h"

namespace trelvik::testing {

// A scripted application loopback. The test queues packets and failures; the capture thread
// reads them through the same interface the platform implements.
class FakeApplicationLoopback : public platform::audio::ApplicationLoopback {
 public:
  // None means no failure. Passed to throw_at, it arms a throw on the next read instead.
  enum class Step { None, Prepare, Activate, Initialize, CaptureClient, Start };

  struct Packet {
    // The frame count is half the float count.
    std::vector<float> interleaved;  // left, right, left, right…
    // A silent packet's floats are never copied; only its frame count and the flag are reported.
    bool silent = false;
  };

  struct Observed {
    std::optional<std::uint32_t> activated_pid;
    std::optional<platform::audio::LoopbackFormat> format;
    std::string thread_name;  // the name of the thread that prepared the audio system
    int stops = 0;
    int live_clients = 0;
  };

  // Only one step can fail at a time; that step returns `reason` as its error.
  void fail_at(Step step, std::string reason) {
    std::lock_guard lock(state_->mutex);
    state_->fail_at = step;
    state_->reason = std::move(reason);
  }
  void push(Packet packet) {
    std::lock_guard lock(state_->mutex);
    state_->packets.push_back(std::move(packet));
  }
  // Stays set: every later next_packet_size and read_packet call fails with this reason.
  void fail_reads(std::string reason) {
    std::lock_guard lock(state_->mutex);
    state_->read_failure = std::move(reason);
  }
  // A fault of no standard exception type at `step` (None: at the next read instead).
  void throw_at(Step step) {
    // step() consults throw_at, and only initialize, capture_client and start call step().
    std::lock_guard lock(state_->mutex);
    state_->throw_at = step;
    state_->throw_on_read = step == Step::None;
  }
  // Returns a copy taken under the lock, so the test sees one consistent snapshot.
  Observed observed() const {
    std::lock_guard lock(state_->mutex);
    return state_->observed;
  }

  std::expected<std::unique_ptr<platform::audio::LoopbackAudioSystem>, std::string> prepare()
      const override {
    std::lock_guard lock(state_->mutex);
    // The thread name is recorded before the failure check, so it is seen even when prepare fails.
    state_->observed.thread_name = current_thread_name();
    if (state_->fail_at == Step::Prepare) return std::unexpected(state_->reason);
    return std::make_unique<System>(state_);
  }

 private:
  struct Fault {};  // thrown by value, of no standard exception type

  struct State {
    std::mutex mutex;
    Step fail_at = Step::None;
    std::string reason;
    std::deque<Packet> packets;
    std::optional<std::string> read_failure;
    // Optional, so "never armed" stays distinct from an armed Step::None.
    std::optional<Step> throw_at;
    bool throw_on_read = false;
    Observed observed;
  };
  using StatePtr = std::shared_ptr<State>;

  class Client : public platform::audio::ApplicationLoopbackClient,
                 public platform::audio::LoopbackCaptureClient {
   public:
    // Counts up here and down in the destructor, so a nonzero live_clients after a capture means a
    // Client was never destroyed.
    explicit Client(StatePtr state) : state_(std::move(state)) {
      std::lock_guard lock(state_->mutex);
      ++state_->observed.live_clients;
    }
    ~Client() override {
      std::lock_guard lock(state_->mutex);
      --state_->observed.live_clients;
    }
    std::expected<void, std::string> initialize(const platform::audio::LoopbackFormat& f) override {
      std::lock_guard lock(state_->mutex);
      state_->observed.format = f;
      return step(Step::Initialize);
    }
    std::expected<platform::audio::LoopbackCaptureClient*, std::string> capture_client() override {
      std::lock_guard lock(state_->mutex);
      // The Client returns itself as the capture interface, so reads and the start/stop calls
      // share one object and one count.
      if (auto failed = step(Step::CaptureClient); !failed) return std::unexpected(failed.error());
      return this;
    }
    std::expected<void, std::string> start() override {
      std::lock_guard lock(state_->mutex);
      return step(Step::Start);
    }
    std::expected<void, std::string> stop() override {
      std::lock_guard lock(state_->mutex);
      ++state_->observed.stops;
      return {};
    }
    std::expected<std::uint32_t, std::string> next_packet_size() override {
      std::lock_guard lock(state_->mutex);
      // The read throw is checked before read_failure, so a thrown fault wins when both are set.
      if (state_->throw_on_read) throw Fault{};
      if (state_->read_failure) return std::unexpected(*state_->read_failure);
      // Zero means that no packet is waiting.
      if (state_->packets.empty()) return 0u;
      // For example, four queued floats report two frames.
      return static_cast<std::uint32_t>(state_->packets.front().interleaved.size() / 2);
    }
    std::expected<platform::audio::LoopbackPacket, std::string> read_packet(
        std::span<std::byte> buffer) override {
      std::lock_guard lock(state_->mutex);
      if (state_->read_failure) return std::unexpected(*state_->read_failure);
      if (state_->packets.empty()) return platform::audio::LoopbackPacket{};
      Packet packet = std::move(state_->packets.front());
      state_->packets.pop_front();
      const std::size_t frames = packet.interleaved.size() / 2;
      // The buffer is left untouched for silent packets. An odd trailing float is not copied, and
      // the buffer must hold frames × 2 floats.
      if (!packet.silent)
        std::memcpy(buffer.data(), packet.interleaved.data(), frames * 2 * sizeof(float));
      return platform::audio::LoopbackPacket{static_cast<std::uint32_t>(frames), packet.silent};
    }

   private:
    // Called with the mutex held. A throw takes precedence over a failure at the same step.
    std::expected<void, std::string> step(Step step) const {
      if (state_->throw_at == step) throw Fault{};
      if (state_->fail_at == step) return std::unexpected(state_->reason);
      return {};
    }
    StatePtr state_;
  };

  class System : public platform::audio::LoopbackAudioSystem {
   public:
    explicit System(StatePtr state) : state_(std::move(state)) {}
    std::expected<std::unique_ptr<platform::audio::ApplicationLoopbackClient>, std::string>
    activate(std::uint32_t pid) override {
      {
        // The lock is released before the Client is built, because the Client constructor locks
        // the same non-recursive mutex.
        std::lock_guard lock(state_->mutex);
        state_->observed.activated_pid = pid;
        if (state_->fail_at == Step::Activate) return std::unexpected(state_->reason);
      }
      return std::make_unique<Client>(state_);
    }

   private:
    StatePtr state_;
  };

  StatePtr state_ = std::make_shared<State>();
};

}  // namespace trelvik::testing
