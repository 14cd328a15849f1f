#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::testing {

// A private PulseAudio server for one test: its own runtime folder, home and socket in a
// temporary folder, stopped and removed on destruction. Nothing it starts outlives it.
class PulseTestServer {
 public:
  // How the server's null sinks schedule their rendering. A sound card follows its clients'
  // latency at once. A plain null sink renders two seconds ahead while nobody asks for less and
  // takes up a new client's request only at its next wake-up, so a fresh record stream on its
  // monitor (or on a source remapped from it) waits up to two seconds for its first sample,
  // parec as much as this program. Tests get sinks that follow their clients, like hardware.
  enum class NullSinks { FollowClients, RenderAhead };

  // An error text when pulseaudio cannot be started (the test should then fail or skip).
  static std::expected<std::unique_ptr<PulseTestServer>, std::string> start(
      NullSinks null_sinks = NullSinks::FollowClients);
  ~PulseTestServer();
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;

  // "unix:/…/native", for libpulse clients in this process.
  const std::string& server_address() const { return address_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The server process (for tests that pause it with SIGSTOP); -1 once stopped.
  pid_t pid() const { return pid_; }
  // PULSE_SERVER, XDG_RUNTIME_DIR, HOME and PULSE_RUNTIME_PATH as NAME=VALUE, for child processes.
  std::vector<std::string> environment() const;
  // Sets PULSE_SERVER in this process, so clients using libpulse's default lookup find it.
  void export_server_to_process() const;

  // Runs pactl against this server: its standard output, or an error text with its stderr.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) const;
  // Loads a module and answers its index.
  std::expected<std::uint32_t, std::string> load_module(std::string_view name,
                                                        std::string_view arguments) const;
  std::expected<void, std::string> unload_module(std::uint32_t index) const;
  std::expected<std::uint32_t, std::string> add_null_sink(std::string_view name,
                                                          std::string_view description) const;
  // A real (non-monitor) source reading `master` (for example a null sink's ".monitor"): a
  // microphone stand-in.
  std::expected<std::uint32_t, std::string> add_remap_source(std::string_view name,
                                                             std::string_view master,
                                                             std::string_view description) const;
  std::expected<void, std::string> set_default_sink(std::string_view name) const;
  std::expected<void, std::string> set_default_source(std::string_view name) const;

  // A running paplay playing a sine tone into a sink; stopped on destruction.
  class Player {
   public:
    explicit Player(pid_t pid) : pid_(pid) {}
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    pid_t pid() const { return pid_; }

   private:
    pid_t pid_;
  };
  // Plays `frequency_hz` into `sink` for up to `seconds` (the player stops earlier when dropped).
  // With `latency_ms` the player asks for that latency instead of paplay's two-second buffer,
  // as a call application does; the sink then renders in short steps.
  std::expected<std::unique_ptr<Player>, std::string> play_tone(
      std::string_view sink, double frequency_hz, double seconds = 60,
      std::optional<int> latency_ms = std::nullopt) const;

  // The meeting most tests record: a null sink "speakers" as the default output playing
  // `speakers_hz`, and a microphone stand-in "mic" (a remapped monitor of the null sink
  // "mic_feed") as the default source carrying `mic_hz`. The tones play while `players` live,
  // for `tone_seconds` at most.
  struct MeetingDevices {
    std::uint32_t mic_module = 0;  // unload it to unplug the microphone
    std::vector<std::unique_ptr<Player>> players;
  };
  std::expected<MeetingDevices, std::string> add_meeting_devices(
      double speakers_hz = 1000, double mic_hz = 440,
      std::optional<int> player_latency_ms = std::nullopt, double tone_seconds = 60) const;

  // Stops the server now (for tests of a server that goes away). Idempotent.
  void stop();

 private:
  PulseTestServer() = default;
  std::filesystem::path folder_;
  std::string address_;
  pid_t pid_ = -1;
  NullSinks null_sinks_ = NullSinks::FollowClients;
};

}  // namespace trelvik::testing
