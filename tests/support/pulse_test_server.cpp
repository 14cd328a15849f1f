/*
 * Runs a private PulseAudio daemon for tests and drives it through child processes. start makes a
 * temporary folder with its own socket, runtime and home folders, spawns pulseaudio with a
 * configuration that loads only the unix-socket protocol, and polls `pactl info` until the daemon
 * answers. Later commands run pactl, sox or paplay with environment() laid over this process's
 * environment, so they reach this daemon. Destruction stops the daemon and deletes the folder.
 */
#include "support/pulse_test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// This process's environment with `overrides` (NAME=VALUE) taking precedence.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  // Overrides come first; inherited entries follow unless an override has the same name.
  std::vector<std::string> out = overrides;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The name keeps its '=', so an override "HOME=…" replaces "HOME=/x" but not "HOMEDIR=/y". An
    // entry without '=' gets an empty prefix, which every override starts with, so that entry is
    // dropped whenever there are overrides.
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& o : overrides) replaced = replaced || o.starts_with(name);
    if (!replaced) out.emplace_back(entry);
  }
  return out;
}

// Starts `args` with stdout and stderr going to `output`; the child's pid or an error.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& args,
                                        const std::vector<std::string>& env,
                                        const std::filesystem::path& output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in order, so stderr is duplicated from the already opened log and shares its
  // offset.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// Waits for a child for at most `limit`, then kills it. Its exit status, or -1 when killed.
int wait_child(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // WNOHANG returns 0 while the child still runs; the check repeats every 10 ms until the
  // deadline.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Reaped after SIGKILL so no zombie stays behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  // A child ended by a signal also gives -1, just like a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks the child to end and reaps it; a child that ignores SIGTERM is killed after 5 s.
void stop_child(pid_t pid) {
  kill(pid, SIGTERM);
  wait_child(pid, 5s);
}

// Shared by pactl and play_tone so file names inside a folder never repeat.
std::atomic<int> file_counter{0};

}  // namespace

std::expected<std::unique_ptr<PulseTestServer>, std::string> PulseTestServer::start(
    NullSinks null_sinks) {
  std::string pattern = (std::filesystem::temp_directory_path() / "trelvik-pulse-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern becomes the created folder's path.
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("mkdtemp failed"));
  std::unique_ptr<PulseTestServer> server(new PulseTestServer());
  server->folder_ = pattern;
  server->null_sinks_ = null_sinks;
  std::filesystem::create_directories(server->folder_ / "run");
  std::filesystem::create_directories(server->folder_ / "home");
  const auto socket = server->folder_ / "native";
  server->address_ = "unix:" + socket.string();

  const auto config = server->folder_ / "server.pa";
  std::ofstream(config) << "load-module module-native-protocol-unix socket=" << socket.string()
                        << " auth-anonymous=1\n";
  // -n skips the default script, so only the socket module loads. --daemonize=no keeps pulseaudio
  // as the direct child, so this pid can be signalled and reaped. The idle and exit flags keep it
  // running between commands.
  auto pid = spawn({"pulseaudio", "-n", "-F", config.string(), "--daemonize=no",
                    "--exit-idle-time=-1", "--disallow-exit", "--realtime=no",
                    "--high-priority=no", "--log-target=stderr"},
                   merged_environment(server->environment()), server->folder_ / "pulseaudio.log");
  if (!pid) return std::unexpected(pid.error());
  server->pid_ = *pid;

  // Waits up to 10 s, asking every 50 ms.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!server->pactl({"info"})) {
    int status = 0;
    // A daemon that exited is reaped here and pid_ is cleared, so stop() will not signal it. Its
    // log becomes the error.
    if (waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
      server->pid_ = -1;
      return std::unexpected("pulseaudio exited: " + read_file(server->folder_ / "pulseaudio.log"));
    }
    // Returning an error destroys server, whose destructor stops the daemon and removes the
    // folder; the log has already been read into the message.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("pulseaudio did not answer: " +
                             read_file(server->folder_ / "pulseaudio.log"));
    std::this_thread::sleep_for(50ms);
  }
  return server;
}

PulseTestServer::~PulseTestServer() {
  stop();
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(folder_, ignored);
}

void PulseTestServer::stop() {
  // pid_ <= 0 means the daemon was never started or was already stopped, so a second call does
  // nothing.
  if (pid_ <= 0) return;
  stop_child(pid_);
  pid_ = -1;
}

std::vector<std::string> PulseTestServer::environment() const {
  // Runtime and home files of the daemon and its clients land inside the test folder.
  return {"PULSE_SERVER=" + address_, "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
          "HOME=" + (folder_ / "home").string(),
          "PULSE_RUNTIME_PATH=" + (folder_ / "run" / "pulse").string()};
}

// Only PULSE_SERVER is set, so libpulse clients in this process reach the test socket; other
// variables keep their values.
void PulseTestServer::export_server_to_process() const { setenv("PULSE_SERVER", address_.c_str(), 1); }

std::expected<std::string, std::string> PulseTestServer::pactl(
    const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto output = folder_ / ("pactl-" + std::to_string(file_counter++) + ".out");
  auto pid = spawn(argv, merged_environment(environment()), output);
  if (!pid) return std::unexpected(pid.error());
  // A pactl killed after 10 s gives -1 and is reported as a failure with whatever it wrote.
  const int status = wait_child(*pid, 10s);
  std::string text = read_file(output);
  std::filesystem::remove(output);
  if (status != 0) return std::unexpected("pactl failed: " + text);
  return text;
}

std::expected<std::uint32_t, std::string> PulseTestServer::load_module(
    std::string_view name, std::string_view arguments) const {
  auto out = pactl({"load-module", std::string(name), std::string(arguments)});
  if (!out) return std::unexpected(out.error());
  try {
    // load-module prints the new index, e.g. "23\n"; stoul stops at the newline and gives 23. Text
    // that is not a number throws and becomes the error below.
    return static_cast<std::uint32_t>(std::stoul(*out));
  } catch (const std::exception&) {
    return std::unexpected("unexpected answer from load-module: " + *out);
  }
}

std::expected<void, std::string> PulseTestServer::unload_module(std::uint32_t index) const {
  auto out = pactl({"unload-module", std::to_string(index)});
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<std::uint32_t, std::string> PulseTestServer::add_null_sink(
    std::string_view name, std::string_view description) const {
  // Without rewinds a null sink renders at most 50 ms ahead: a new client hears it at once.
  const std::string timing = null_sinks_ == NullSinks::FollowClients ? "norewinds=1 " : "";
  // With FollowClients, ("speakers", "Altavoces") gives "norewinds=1 sink_name=speakers
  // sink_properties=\"device.description='Altavoces'\"".
  return load_module("module-null-sink", timing + "sink_name=" + std::string(name) +
                                             " sink_properties=\"device.description='" +
                                             std::string(description) + "'\"");
}

std::expected<std::uint32_t, std::string> PulseTestServer::add_remap_source(
    std::string_view name, std::string_view master, std::string_view description) const {
  return load_module("module-remap-source",
                     "source_name=" + std::string(name) + " master=" + std::string(master) +
                         " source_properties=\"device.description='" + std::string(description) +
                         "'\"");
}

std::expected<void, std::string> PulseTestServer::set_default_sink(std::string_view name) const {
  auto out = pactl({"set-default-sink", std::string(name)});
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<void, std::string> PulseTestServer::set_default_source(std::string_view name) const {
  auto out = pactl({"set-default-source", std::string(name)});
  if (!out) return std::unexpected(out.error());
  return {};
}

// SIGTERM first; paplay is killed if it is still running after 5 s.
PulseTestServer::Player::~Player() { stop_child(pid_); }

std::expected<PulseTestServer::MeetingDevices, std::string> PulseTestServer::add_meeting_devices(
    double speakers_hz, double mic_hz, std::optional<int> player_latency_ms,
    double tone_seconds) const {
  MeetingDevices devices;
  // The speakers sink becomes the default sink. The mic_feed sink's monitor feeds the remapped
  // source mic, which becomes the default source, so whatever plays into mic_feed is heard as the
  // microphone. An early return leaves already loaded modules on the daemon.
  if (auto r = add_null_sink("speakers", "Altavoces de prueba"); !r) return std::unexpected(r.error());
  if (auto r = set_default_sink("speakers"); !r) return std::unexpected(r.error());
  if (auto r = add_null_sink("mic_feed", "Entrada de prueba"); !r) return std::unexpected(r.error());
  auto remap = add_remap_source("mic", "mic_feed.monitor", "Micrófono de prueba");
  if (!remap) return std::unexpected(remap.error());
  devices.mic_module = *remap;
  if (auto r = set_default_source("mic"); !r) return std::unexpected(r.error());
  // Players are kept in devices, so each tone plays until devices is destroyed and each Player
  // destructor stops its paplay.
  for (auto [sink, hz] : {std::pair{"speakers", speakers_hz}, std::pair{"mic_feed", mic_hz}}) {
    auto player = play_tone(sink, hz, tone_seconds, player_latency_ms);
    if (!player) return std::unexpected(player.error());
    devices.players.push_back(std::move(*player));
  }
  return devices;
}

std::expected<std::unique_ptr<PulseTestServer::Player>, std::string> PulseTestServer::play_tone(
    std::string_view sink, double frequency_hz, double seconds,
    std::optional<int> latency_ms) const {
  // One counter value names both the wav file and its log.
  const int n = file_counter++;
  const auto wav = folder_ / ("tone-" + std::to_string(n) + ".wav");
  const auto log = folder_ / ("tone-" + std::to_string(n) + ".log");
  // A 48 kHz, 16-bit stereo sine at half volume, `seconds` long.
  auto sox = spawn({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth",
                    std::to_string(seconds), "sine", std::to_string(frequency_hz), "vol", "0.5"},
                   merged_environment({}), log);
  if (!sox) return std::unexpected(sox.error());
  if (wait_child(*sox, 30s) != 0) return std::unexpected("sox failed: " + read_file(log));
  std::vector<std::string> play{"paplay", "--device=" + std::string(sink)};
  if (latency_ms) play.push_back("--latency-msec=" + std::to_string(*latency_ms));
  play.push_back(wav.string());
  // paplay reuses the sox log, which spawn truncates, so sox's output is gone once playback
  // starts.
  auto player = spawn(play, merged_environment(environment()), log);
  if (!player) return std::unexpected(player.error());
  // paplay is not waited for, so the tone is still playing when this returns.
  return std::make_unique<Player>(*player);
}

}  // namespace trelvik::testing
