/*
 * Shared pieces for the recorder tests: a temporary folder removed with its contents, whole-file
 * read and write, a poll with a deadline, and RecorderFixture. The fixture puts a microphone and
 * an output device on a simulated host, each playing a tone, and builds the capture starters for
 * that host. It gives each test a fake app handle whose data folder is the temporary folder, plus
 * the AudioState that start and stop share. Members are initialised in declaration order, so data
 * exists before app takes its path, and host exists before the constructor adds devices.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/recorder.h"
#include "audio/recordings_storage.h"
#include "platform/audio/simulated/simulated_host.h"
#include "support/fake_app_handle.h"

namespace trelvik::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvik-test-XXXXXX").string();
    // mkdtemp fills in the six X's in place and creates the folder with mode 0700. A failure
    // throws, so no test runs without its folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The file is read as raw bytes with no newline translation; a missing file reads as empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Polls `condition` for up to `limit`; true once it held.
template <typename Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // steady_clock keeps the deadline unaffected by changes to the wall clock; the condition is
  // checked every 10 ms.
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline lets a condition that became true during the final sleep
  // still count.
  return condition();
}

// A recorder on a simulated host with one microphone and one output device (both playing
// tones), an application data folder in a temporary folder and an event-recording app handle.
class RecorderFixture : public ::testing::Test {
 protected:
  // Short timings handed to every set of capture starters the fixture builds, including sets a
  // test builds again.
  static constexpr audio::WatchdogTiming kFastTiming{std::chrono::milliseconds(10),
                                                     std::chrono::milliseconds(100)};

  RecorderFixture() {
    microphone = host->add_device({.name = "Micrófono USB",
                                   .endpoint = "mic-usb",
                                   .output = false,
                                   .config = platform::audio::StreamConfig{
                                       1, 48000, platform::audio::SampleFormat::F32},
                                   .signal = platform::audio::simulated::tone(440)});
    speakers = host->add_device({.name = "Altavoces",
                                 .endpoint = "speakers",
                                 .output = true,
                                 .config = platform::audio::StreamConfig{
                                     2, 48000, platform::audio::SampleFormat::F32},
                                 .signal = platform::audio::simulated::tone(1000)});
    // The starters are built after both devices are added, on the same host.
    starters = audio::capture_starters_on(host, kFastTiming);
  }

  std::filesystem::path recordings() const { return data.path() / "recordings"; }

  // Names of the files in the recordings folder, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code form, a missing recordings folder gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(recordings(), error))
      names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  std::expected<audio::StartRecordingReply, std::string> start(audio::StartOptions options = {},
                                                               const audio::MixerRunner& mixer = {}) {
    // Runs start_session with the fixture's app, state and starters; an empty mixer is passed when
    // the test gives none.
    return audio::start_session(app, state, starters, options, mixer);
  }

  TempDir data;
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>(data.path());
  platform::audio::simulated::SimulatedHostPtr host =
      platform::audio::simulated::SimulatedHost::create();
  platform::audio::simulated::DeviceHandle microphone{};
  platform::audio::simulated::DeviceHandle speakers{};
  audio::CaptureStarters starters;
  audio::AudioState state;
};

}  // namespace trelvik::testing
