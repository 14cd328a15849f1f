#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/capture_stream.h"
#include "audio/chunk_channel.h"
#include "audio/recording_events.h"
#include "audio/stop_flag.h"
#include "platform/audio/simulated/simulated_host.h"
#include "support/fake_app_handle.h"

namespace trelvik::testing {

namespace sim = platform::audio::simulated;
namespace pa = platform::audio;
using namespace std::chrono_literals;

// A simulated host, one recording's channel, stop flag and notice emitter, and ways to wait for
// what the capture threads produce.
class CaptureFixture : public ::testing::Test {
 protected:
  // Short passes and retries keep the tests fast; the watchdog logic is the same.
  static constexpr audio::WatchdogTiming kFast{5ms, 60ms};

  sim::SimulatedHostPtr host = sim::SimulatedHost::create();
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
  audio::NoticeEmitterPtr notices = std::make_shared<const audio::NoticeEmitter>(app);
  audio::ChunkChannel channel = audio::make_chunk_channel();
  audio::StopFlag stop = audio::make_stop_flag();

  static sim::DeviceScript mic(std::string name, std::string endpoint,
                               pa::StreamConfig config = {1, 48000, pa::SampleFormat::F32}) {
    return sim::DeviceScript{std::move(name), std::move(endpoint), false, config, sim::tone(440)};
  }
  static sim::DeviceScript speakers(std::string name, std::string endpoint,
                                    pa::StreamConfig config = {2, 48000, pa::SampleFormat::F32}) {
    return sim::DeviceScript{std::move(name), std::move(endpoint), true, config, sim::tone(1000)};
  }

  std::vector<nlohmann::json> notice_list() const {
    std::vector<nlohmann::json> out;
    for (const auto& p : app->payloads(audio::kRecordingNoticeEvent)) out.push_back(nlohmann::json::parse(p));
    return out;
  }

  // Waits until at least `count` notices went out; false after `limit`.
  bool wait_for_notices(std::size_t count, std::chrono::milliseconds limit = 3s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (notice_list().size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  template <class Predicate>
  static bool eventually(Predicate p, std::chrono::milliseconds limit = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!p()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Chunks received so far.
  std::vector<audio::AudioChunk> drain() {
    std::vector<audio::AudioChunk> out;
    while (auto c = channel.receiver.try_recv()) out.push_back(std::move(*c));
    return out;
  }

  // Waits for the next chunk.
  std::optional<audio::AudioChunk> next_chunk(std::chrono::milliseconds limit = 2s) {
    auto r = channel.receiver.recv_for(limit);
    if (r.status != audio::RecvStatus::Chunk) return std::nullopt;
    return std::move(r.chunk);
  }
};

// The notice as the page receives it, for comparisons.
inline nlohmann::json notice(std::string source, std::optional<std::string> device,
                             std::string message, std::string kind) {
  return {{"source", source},
          {"device", device ? nlohmann::json(*device) : nlohmann::json(nullptr)},
          {"message", message},
          {"kind", kind},
          {"settings", false}};
}

}  // namespace trelvik::testing
