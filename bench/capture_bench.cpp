// How soon a recording hears its sources, against parec on the same server in the same run.
//
// A private PulseAudio server carries the meeting the tests record: a null sink "speakers" (the
// default output) playing 1 kHz and a microphone stand-in "mic" carrying 440 Hz. Each run makes
// three recordings through the recorder session (microphone alone, microphone with system audio,
// microphone with the audio of the process that plays on "speakers") and, after each, starts
// parec on the same source. Printed per source: the time from the start reply to the first
// non-silent sample that reaches the mixer, parec's time from its start to its first non-silent
// sample, and how much audio the recording kept of the time between its start reply and its stop.
// The engine's time from the start call is printed too: parec's figure includes its own start.
//
// The server's null sinks follow their clients' latency at once, as sound cards do. With
// --render-ahead they are plain null sinks, which render two seconds ahead while idle: then every
// client, parec included, waits up to two seconds for its first sample.
//
// usage: capture-bench [--runs N] [--seconds S] [--render-ahead]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/application/application_capture.h"
#include "audio/recorder.h"
#include "platform/audio/pulse/application_loopback_pulse.h"
#include "platform/audio/pulse/pulse_host.h"
#include "support/fake_app_handle.h"
#include "support/pulse_test_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace audio = trelvik::audio;
namespace fs = std::filesystem;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

bool any_sound(const std::vector<float>& samples) {
  return std::ranges::any_of(samples, [](float s) { return s != 0.0f; });
}

// When the first non-silent chunk of each source reached the mixer.
class FirstSamples {
 public:
  void note(audio::AudioSource source, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    auto& slot = first_[static_cast<std::size_t>(source)];
    if (!slot) slot = at;
  }
  std::optional<Clock::time_point> of(audio::AudioSource source) const {
    std::lock_guard lock(mutex_);
    return first_[static_cast<std::size_t>(source)];
  }

 private:
  mutable std::mutex mutex_;
  std::array<std::optional<Clock::time_point>, 2> first_;
};

// The real mixer thread behind a relay that stamps each source's first audible chunk.
audio::MixerRunner timed_mixer(std::shared_ptr<FirstSamples> seen) {
  return [seen](audio::AppHandlePtr app, audio::ChunkReceiver receiver, audio::Mp3Writer writer,
                fs::path folder, audio::RecordingMeta meta, audio::StopFlag stop,
                bool trim) -> std::expected<audio::MixerResult, std::string> {
    auto inner = audio::make_chunk_channel();
    std::expected<audio::MixerResult, std::string> result;
    std::thread mixer([&] {
      result = audio::run_mixer_thread(app, std::move(inner.receiver), std::move(writer), folder,
                                       meta, stop, trim);
    });
    {
      audio::ChunkSender relay = std::move(inner.sender);
      while (true) {
        auto got = receiver.recv_for(250ms);
        if (got.status == audio::RecvStatus::Disconnected) break;
        if (got.status != audio::RecvStatus::Chunk) continue;
        if (any_sound(got.chunk.samples)) seen->note(got.chunk.source, Clock::now());
        relay.send(std::move(got.chunk));
      }
    }
    mixer.join();
    return result;
  };
}

// One window, owned by the process that plays the meeting.
class OneWindow : public trelvik::platform::windows::WindowSystem {
 public:
  explicit OneWindow(std::uint32_t pid) : pid_(pid) {}
  std::expected<void, std::string> enumerate_windows(
      const trelvik::platform::windows::WindowVisitor& visit) const override {
    struct Queries : trelvik::platform::windows::WindowQueries {
      std::uint32_t pid;
      bool is_visible(trelvik::platform::windows::WindowHandle) const override { return true; }
      std::optional<std::string> title(trelvik::platform::windows::WindowHandle) const override {
        return "Reunión";
      }
      std::uint32_t process_id(trelvik::platform::windows::WindowHandle) const override {
        return pid;
      }
    } queries;
    queries.pid = pid_;
    visit(queries, kHandle);
    return {};
  }
  static constexpr trelvik::platform::windows::WindowHandle kHandle = 0x2a;

 private:
  std::uint32_t pid_;
};

// Starts parec with `args` on the server and answers the milliseconds from its start to its
// first non-silent byte; none when nothing audible came within `limit`.
std::optional<double> parec_first_sample(const trelvik::testing::PulseTestServer& server,
                                         std::vector<std::string> args,
                                         std::chrono::milliseconds limit = 5s) {
  args.insert(args.begin(), {"parec", "--latency-msec=20", "--raw", "--format=float32le"});
  std::vector<std::string> env = server.environment();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('=') + 1);
    if (std::ranges::none_of(env, [&](const std::string& o) { return o.starts_with(name); }))
      env.push_back(entry);
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto started = Clock::now();
  const int rc = posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::optional<double> first;
  if (rc == 0) {
    std::vector<float> buffer(4096);
    while (!first && Clock::now() - started < limit) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(out[0], buffer.data(), buffer.size() * sizeof(float));
      if (n <= 0) break;
      const std::vector<float> got(buffer.begin(), buffer.begin() + n / sizeof(float));
      if (any_sound(got)) first = ms_between(started, Clock::now());
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(out[0]);
  return first;
}

// The sink-input that process `pid` plays through.
std::optional<std::uint32_t> sink_input_of(const trelvik::testing::PulseTestServer& server,
                                           pid_t pid) {
  auto listed = server.pactl({"list", "sink-inputs"});
  if (!listed) return std::nullopt;
  std::istringstream lines(*listed);
  std::string line;
  std::optional<std::uint32_t> current;
  const std::string wanted = "application.process.id = \"" + std::to_string(pid) + "\"";
  while (std::getline(lines, line)) {
    if (line.starts_with("Sink Input #")) current = std::stoul(line.substr(12));
    if (line.find(wanted) != std::string::npos) return current;
  }
  return std::nullopt;
}

struct Scenario {
  std::string name;               // the source measured
  audio::AudioSource source;      // where its chunks come in
  audio::StartOptions options;
  std::vector<std::string> parec;  // parec's arguments for the same source
};

struct Figures {
  std::optional<double> engine_ms;
  std::optional<double> engine_from_call_ms;
  std::optional<double> parec_ms;
  double kept_s = 0;
  double span_s = 0;
};

std::string shown(const std::optional<double>& ms) {
  if (!ms) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", *ms);
  return text;
}

Figures measure(const Scenario& scenario, const audio::CaptureStarters& starters,
                const trelvik::testing::PulseTestServer& server, const fs::path& data,
                std::chrono::milliseconds length) {
  Figures figures;
  auto app = std::make_shared<trelvik::testing::FakeAppHandle>(data);
  audio::AudioState state;
  auto seen = std::make_shared<FirstSamples>();
  const auto called = Clock::now();
  auto started = audio::start_session(app, state, starters, scenario.options, timed_mixer(seen));
  const auto replied = Clock::now();
  if (!started) {
    std::fprintf(stderr, "%s: the recording did not start: %s\n", scenario.name.c_str(),
                 started.error().c_str());
    std::exit(1);
  }
  if (started->warning)
    std::fprintf(stderr, "%s: warning: %s\n", scenario.name.c_str(), started->warning->c_str());
  std::this_thread::sleep_for(length);
  const auto stop_called = Clock::now();
  auto stopped = audio::stop_session(state, app);
  if (!stopped) {
    std::fprintf(stderr, "%s: the stop failed: %s\n", scenario.name.c_str(), stopped.error().c_str());
    std::exit(1);
  }
  if (auto first = seen->of(scenario.source)) {
    figures.engine_ms = ms_between(replied, *first);
    figures.engine_from_call_ms = ms_between(called, *first);
  }
  figures.kept_s = stopped->seconds;
  figures.span_s = ms_between(replied, stop_called) / 1000.0;
  figures.parec_ms = parec_first_sample(server, scenario.parec);
  return figures;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  double seconds = 3.0;
  auto sinks = trelvik::testing::PulseTestServer::NullSinks::FollowClients;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (option == "--seconds" && i + 1 < argc) seconds = std::max(0.5, std::atof(argv[++i]));
    else if (option == "--render-ahead") sinks = trelvik::testing::PulseTestServer::NullSinks::RenderAhead;
    else {
      std::fprintf(stderr, "usage: capture-bench [--runs N] [--seconds S] [--render-ahead]\n");
      return 2;
    }
  }
  const auto length = std::chrono::milliseconds(static_cast<long>(seconds * 1000));

  auto server = trelvik::testing::PulseTestServer::start(sinks);
  if (!server) {
    std::fprintf(stderr, "no PulseAudio server: %s\n", server.error().c_str());
    return 1;
  }
  auto devices = (*server)->add_meeting_devices();
  if (!devices) {
    std::fprintf(stderr, "no meeting devices: %s\n", devices.error().c_str());
    return 1;
  }
  const pid_t meeting_pid = devices->players.front()->pid();  // the one playing on "speakers"
  std::optional<std::uint32_t> meeting_stream;
  for (int tries = 0; tries < 100 && !meeting_stream; ++tries) {
    meeting_stream = sink_input_of(**server, meeting_pid);
    if (!meeting_stream) std::this_thread::sleep_for(50ms);
  }
  if (!meeting_stream) {
    std::fprintf(stderr, "the meeting's player never reached the server\n");
    return 1;
  }

  auto host = trelvik::platform::audio::pulse::make_pulse_host((*server)->server_address());
  audio::CaptureStarters starters = audio::capture_starters_on(host);
  const audio::ApplicationCapturePlatform platform{
      std::make_shared<OneWindow>(static_cast<std::uint32_t>(meeting_pid)),
      std::make_shared<trelvik::platform::audio::pulse::PulseApplicationLoopback>(
          (*server)->server_address())};
  starters.find_window = [platform](const std::string& window_id) {
    return audio::find_chosen_window(window_id, *platform.windows);
  };
  starters.application = [platform](audio::ChunkSender sender, audio::StopFlag stop,
                                     audio::NoticeEmitterPtr notices, audio::ChosenWindow window) {
    return audio::start_application_capture(std::move(sender), std::move(stop),
                                            std::move(notices), std::move(window), platform);
  };

  char window_id[32];
  std::snprintf(window_id, sizeof window_id, "%llx",
                static_cast<unsigned long long>(OneWindow::kHandle));
  const std::vector<Scenario> scenarios{
      {"microphone", audio::AudioSource::Microphone, {false, std::nullopt, std::nullopt, false},
       {"--device=mic"}},
      {"system", audio::AudioSource::System, {true, std::nullopt, std::nullopt, false},
       {"--device=speakers.monitor"}},
      {"application", audio::AudioSource::System, {true, std::nullopt, window_id, false},
       {"--monitor-stream=" + std::to_string(*meeting_stream)}},
  };

  // The first open in a server's life is slower for everyone; keep it out of the figures.
  (void)parec_first_sample(**server, {"--device=mic"});
  (void)parec_first_sample(**server, {"--device=speakers.monitor"});

  const fs::path data = (*server)->folder() / "data";
  std::map<std::string, std::vector<double>> gaps;
  std::map<std::string, std::vector<double>> losses;
  for (int run = 1; run <= runs; ++run) {
    for (const auto& scenario : scenarios) {
      const Figures f = measure(scenario, starters, **server, data, length);
      std::printf("run %d %-12s engine_first_sample_ms %5s (from the call %5s)  "
                  "parec_first_sample_ms %5s  kept_s %.2f of %.2f\n",
                  run, scenario.name.c_str(), shown(f.engine_ms).c_str(),
                  shown(f.engine_from_call_ms).c_str(), shown(f.parec_ms).c_str(), f.kept_s,
                  f.span_s);
      std::fflush(stdout);
      if (f.engine_ms && f.parec_ms) gaps[scenario.name].push_back(*f.engine_ms - *f.parec_ms);
      losses[scenario.name].push_back(f.span_s - f.kept_s);
    }
  }
  for (const auto& scenario : scenarios) {
    const auto& g = gaps[scenario.name];
    std::printf("%s_engine_minus_parec_ms: %s\n", scenario.name.c_str(),
                g.empty() ? "none" : shown(median(g)).c_str());
    std::printf("%s_lost_s: %.2f\n", scenario.name.c_str(), median(losses[scenario.name]));
  }
  return 0;
}
