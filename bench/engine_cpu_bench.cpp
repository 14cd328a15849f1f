// What the audio engine itself costs while it records, without the window and its web page.
//
// A private PulseAudio server carries the meeting the tests record (a null sink "speakers" as
// the default output playing 1 kHz, a microphone stand-in "mic" carrying 440 Hz). Each run makes
// one recording of the microphone and the system audio through the recorder session and measures
// this process over the middle of it: the CPU time of each thread (/proc/self/task/*/stat), its
// wake-ups (voluntary context switches, /proc/self/task/*/status) and its page faults, and the
// sound server's CPU beside it. The recording is then stopped and its MP3 checked against the
// time it ran.
//
// The runs alternate between two shapes of the record streams, so the ratio is measured in one
// run: the program's own (50 ms pieces, small ones joined up to 40 ms) and the one it had before
// (20 ms pieces, each handed on as it came), or those given with --shapes.
//
// The server's null sinks follow their clients' latency (--render-ahead: plain null sinks), and
// the tones play with paplay's two-second buffer; --player-latency-ms 20 plays them as a call
// application does, which makes the sinks render in steps of a few milliseconds, as the
// program's own CPU benchmark sets them up.
//
// usage: engine-cpu-bench [--runs N] [--seconds S] [--render-ahead] [--player-latency-ms MS]
//                         [--shapes FRAGMENT_MS:MIN_BLOCK_MS,...] [--keep FOLDER]
// --keep leaves each recording's MP3 in FOLDER, named after its shape and run.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/recorder.h"
#include "platform/audio/pulse/pulse_host.h"
#include "support/fake_app_handle.h"
#include "support/pulse_test_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace audio = trelvik::audio;
namespace fs = std::filesystem;
namespace pulse = trelvik::platform::audio::pulse;

const double kTicksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What /proc tells of one thread (or process) so far.
struct Usage {
  std::string name;
  double cpu_ticks = 0;   // user + system
  double wakeups = 0;     // voluntary context switches
  double preempted = 0;   // involuntary ones
  double minor_faults = 0;
};

// Reads DIR/stat and DIR/status of a task or process; false when it is gone.
bool read_usage(const fs::path& dir, Usage& usage) {
  const std::string stat = read_text(dir / "stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  usage.name = stat.substr(open + 1, close - open - 1);
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  if (f.size() < 13) return false;
  // After the name: state(0) ppid pgrp session tty tpgid flags minflt(7) cminflt majflt cmajflt
  // utime(11) stime(12).
  usage.minor_faults = std::stod(f[7]);
  usage.cpu_ticks = std::stod(f[11]) + std::stod(f[12]);
  std::istringstream status(read_text(dir / "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) usage.wakeups = std::stod(line.substr(24));
    if (line.starts_with("nonvoluntary_ctxt_switches:")) usage.preempted = std::stod(line.substr(27));
  }
  return true;
}

// Every thread of this process by thread id.
std::map<std::string, Usage> thread_usage() {
  std::map<std::string, Usage> out;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    Usage usage;
    if (read_usage(entry.path(), usage)) out[entry.path().filename().string()] = usage;
  }
  return out;
}

// One thread's share over a measured span: CPU in % of one core, events per second.
struct Share {
  double cpu_pct = 0;
  double wakeups_per_s = 0;
  double preempted_per_s = 0;
  double faults_per_s = 0;
};

Share share_of(const Usage& before, const Usage& after, double seconds) {
  return {100.0 * (after.cpu_ticks - before.cpu_ticks) / kTicksPerSecond / seconds,
          (after.wakeups - before.wakeups) / seconds, (after.preempted - before.preempted) / seconds,
          (after.minor_faults - before.minor_faults) / seconds};
}

// The figures of one recording: per thread name (threads of one name summed), the whole process,
// the server, and what the recording kept.
struct RunFigures {
  std::map<std::string, Share> threads;
  Share process;
  double server_cpu_pct = 0;
  double kept_s = 0;
  double span_s = 0;
  double probed_s = 0;
  double stop_ms = 0;  // how long the stop call took
  fs::path mp3;
};

double probed_duration(const fs::path& mp3) {
  const std::string command =
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mp3.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
  pclose(pipe);
  return read ? std::atof(text) : 0;
}

RunFigures record_once(const trelvik::testing::PulseTestServer& server, const fs::path& data,
                       std::chrono::milliseconds length, const pulse::RecordStreamShape& shape) {
  RunFigures figures;
  auto app = std::make_shared<trelvik::testing::FakeAppHandle>(data);
  audio::AudioState state;
  const audio::CaptureStarters starters =
      audio::capture_starters_on(pulse::make_pulse_host(server.server_address(), shape));
  auto started = audio::start_session(app, state, starters, {true, std::nullopt, std::nullopt, false});
  const auto replied = Clock::now();
  if (!started || !started->system_audio) {
    std::fprintf(stderr, "the recording did not start with both sources: %s\n",
                 started ? started->warning.value_or("").c_str() : started.error().c_str());
    std::exit(1);
  }
  // The first second holds the streams' start and the server's latency changes.
  std::this_thread::sleep_for(1s);
  const fs::path server_proc = "/proc/" + std::to_string(server.pid());
  Usage server_before, server_after, process_before, process_after;
  read_usage(server_proc, server_before);
  read_usage("/proc/self", process_before);
  const auto threads_before = thread_usage();
  const auto from = Clock::now();
  std::this_thread::sleep_for(length);
  const auto threads_after = thread_usage();
  read_usage("/proc/self", process_after);
  read_usage(server_proc, server_after);
  const double seconds = std::chrono::duration<double>(Clock::now() - from).count();

  for (const auto& [tid, after] : threads_after) {
    const auto before = threads_before.find(tid);
    if (before == threads_before.end()) continue;  // started meanwhile: not a recording thread
    const Share s = share_of(before->second, after, seconds);
    Share& sum = figures.threads[after.name];
    sum.cpu_pct += s.cpu_pct;
    sum.wakeups_per_s += s.wakeups_per_s;
    sum.preempted_per_s += s.preempted_per_s;
    sum.faults_per_s += s.faults_per_s;
  }
  figures.process = share_of(process_before, process_after, seconds);
  // The process's own status counts its first thread only.
  figures.process.wakeups_per_s = 0;
  figures.process.preempted_per_s = 0;
  for (const auto& [name, s] : figures.threads) {
    figures.process.wakeups_per_s += s.wakeups_per_s;
    figures.process.preempted_per_s += s.preempted_per_s;
  }
  figures.server_cpu_pct = share_of(server_before, server_after, seconds).cpu_pct;

  std::this_thread::sleep_for(1s);
  const auto stop_called = Clock::now();
  auto stopped = audio::stop_session(state, app);
  if (!stopped) {
    std::fprintf(stderr, "the stop failed: %s\n", stopped.error().c_str());
    std::exit(1);
  }
  figures.stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stop_called).count();
  figures.kept_s = stopped->seconds;
  figures.span_s = std::chrono::duration<double>(stop_called - replied).count();
  figures.mp3 = data / "recordings" / (started->id + ".mp3");
  figures.probed_s = probed_duration(figures.mp3);
  return figures;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Shape {
  std::string label;
  pulse::RecordStreamShape shape;
};

std::string label_of(const pulse::RecordStreamShape& shape) {
  const auto ms = [](std::chrono::microseconds us) { return std::to_string(us.count() / 1000); };
  return "pieces_" + ms(shape.fragment) + "ms_joined_" + ms(shape.min_block) + "ms";
}

// "20:0,50:40" -> the two shapes; empty when the text is not such a list.
std::vector<Shape> parse_shapes(const std::string& text) {
  std::vector<Shape> out;
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    const auto colon = item.find(':');
    if (colon == std::string::npos) return {};
    pulse::RecordStreamShape shape;
    shape.fragment = std::chrono::milliseconds(std::atoi(item.substr(0, colon).c_str()));
    shape.min_block = std::chrono::milliseconds(std::atoi(item.substr(colon + 1).c_str()));
    if (shape.fragment.count() <= 0 || shape.min_block.count() < 0) return {};
    out.push_back({label_of(shape), shape});
  }
  return out;
}

void print_run(const std::string& label, int run, const RunFigures& f) {
  std::printf("%s run %d: process %.2f %% (%.0f wake-ups/s, %.0f faults/s)  server %.2f %%  "
              "kept %.2f s of %.2f s, MP3 %.2f s, stop %.0f ms\n",
              label.c_str(), run, f.process.cpu_pct, f.process.wakeups_per_s,
              f.process.faults_per_s, f.server_cpu_pct, f.kept_s, f.span_s, f.probed_s, f.stop_ms);
  for (const auto& [name, s] : f.threads) {
    if (s.cpu_pct == 0 && s.wakeups_per_s < 0.5) continue;
    std::printf("    %-22s %5.2f %%  %6.1f wake-ups/s  %5.1f preempted/s  %6.1f faults/s\n",
                name.c_str(), s.cpu_pct, s.wakeups_per_s, s.preempted_per_s, s.faults_per_s);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  double seconds = 20.0;
  auto sinks = trelvik::testing::PulseTestServer::NullSinks::FollowClients;
  std::optional<int> player_latency_ms;
  std::optional<fs::path> keep;
  std::vector<Shape> shapes{{"", {std::chrono::milliseconds(50), std::chrono::milliseconds(40)}},
                            {"", {std::chrono::milliseconds(20), std::chrono::milliseconds(0)}}};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (option == "--seconds" && i + 1 < argc) seconds = std::max(1.0, std::atof(argv[++i]));
    else if (option == "--render-ahead") sinks = trelvik::testing::PulseTestServer::NullSinks::RenderAhead;
    else if (option == "--player-latency-ms" && i + 1 < argc) player_latency_ms = std::atoi(argv[++i]);
    else if (option == "--keep" && i + 1 < argc) keep = fs::path(argv[++i]);
    else if (option == "--shapes" && i + 1 < argc && !(shapes = parse_shapes(argv[++i])).empty()) {}
    else {
      std::fprintf(stderr, "usage: engine-cpu-bench [--runs N] [--seconds S] [--render-ahead] "
                           "[--player-latency-ms MS] [--shapes FRAGMENT_MS:MIN_BLOCK_MS,...] "
                           "[--keep FOLDER]\n");
      return 2;
    }
  }
  const auto length = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (auto& shape : shapes) shape.label = label_of(shape.shape);

  auto server = trelvik::testing::PulseTestServer::start(sinks);
  if (!server) {
    std::fprintf(stderr, "no PulseAudio server: %s\n", server.error().c_str());
    return 1;
  }
  auto devices = (*server)->add_meeting_devices(
      1000, 440, player_latency_ms, 30 + runs * static_cast<double>(shapes.size()) * (seconds + 10));
  if (!devices) {
    std::fprintf(stderr, "no meeting devices: %s\n", devices.error().c_str());
    return 1;
  }
  const fs::path data = (*server)->folder() / "data";
  std::this_thread::sleep_for(3s);  // the players start and the sinks settle on their latency

  struct Medians {
    std::map<std::string, std::vector<double>> thread_pct, thread_wakeups;
    std::vector<double> process_pct, wakeups, faults, server_pct;
  };
  std::map<std::string, Medians> by_shape;
  for (int run = 1; run <= runs; ++run) {
    for (const auto& shape : shapes) {
      const RunFigures f = record_once(**server, data, length, shape.shape);
      print_run(shape.label, run, f);
      if (keep) {
        std::error_code ignored;
        fs::create_directories(*keep, ignored);
        fs::copy_file(f.mp3, *keep / (shape.label + "-run" + std::to_string(run) + ".mp3"),
                      fs::copy_options::overwrite_existing, ignored);
      }
      Medians& m = by_shape[shape.label];
      m.process_pct.push_back(f.process.cpu_pct);
      m.wakeups.push_back(f.process.wakeups_per_s);
      m.faults.push_back(f.process.faults_per_s);
      m.server_pct.push_back(f.server_cpu_pct);
      for (const auto& [name, s] : f.threads) {
        m.thread_pct[name].push_back(s.cpu_pct);
        m.thread_wakeups[name].push_back(s.wakeups_per_s);
      }
    }
  }
  std::printf("medians of %d runs of %.0f s, %% of one core:\n", runs, seconds);
  for (const auto& shape : shapes) {
    const Medians& m = by_shape[shape.label];
    const char* label = shape.label.c_str();
    std::printf("%s_engine_cpu_pct: %.2f\n", label, median(m.process_pct));
    std::printf("%s_engine_wakeups_per_s: %.0f\n", label, median(m.wakeups));
    std::printf("%s_engine_faults_per_s: %.1f\n", label, median(m.faults));
    std::printf("%s_server_cpu_pct: %.2f\n", label, median(m.server_pct));
    for (const auto& [name, values] : m.thread_pct)
      if (median(values) > 0 || median(m.thread_wakeups.at(name)) >= 1)
        std::printf("%s_%s: %.2f %% %.0f wake-ups/s\n", label, name.c_str(), median(values),
                    median(m.thread_wakeups.at(name)));
  }
  return 0;
}
