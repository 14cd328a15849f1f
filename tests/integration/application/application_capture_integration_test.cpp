// The capture of one application's audio against a real X server (Xvfb) and a real PulseAudio
// server, both private to this test. A helper process stands in for a call application: it maps
// a window titled "Reunión" and plays tones from child processes, while this process plays an
// unrelated 440 Hz tone into the same sink.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/application/application_capture.h"
#include "audio/application/window_list.h"
#include "integration/application/xvfb_server.h"
#include "platform/windows/x11/x11_window_system.h"
#include "support/allocation_faults.h"
#include "support/fake_app_handle.h"
#include "support/pulse_test_server.h"

// Last: Xlib defines macros (None, Status, Bool) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace trelvik::audio {
namespace {

using namespace std::chrono_literals;

// The stand-in application, driven over its standard input and output.
class MeetingHelper {
 public:
  static std::unique_ptr<MeetingHelper> start() {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(MEETING_WINDOW_HELPER), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, MEETING_WINDOW_HELPER, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    if (spawned != 0) {
      close(to_child[1]);
      close(from_child[0]);
      return nullptr;
    }
    return std::unique_ptr<MeetingHelper>(new MeetingHelper(pid, to_child[1], from_child[0]));
  }

  ~MeetingHelper() {
    send("quit");
    close(input_);
    close(output_);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  void send(const std::string& line) const {
    const std::string text = line + "\n";
    (void)!write(input_, text.data(), text.size());
  }

  // The next line it prints, or "" after 10 s.
  std::string read_line() {
    while (true) {
      if (auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0) return {};
      char chunk[256];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  MeetingHelper(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  pid_t pid_;
  int input_;
  int output_;
  std::string buffered_;
};

// Power of one frequency in `samples` (48 kHz), as the amplitude of a sine it would be.
double tone_amplitude(const std::vector<float>& samples, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / 48000.0;
  double re = 0, im = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    re += samples[i] * std::cos(w * static_cast<double>(i));
    im -= samples[i] * std::sin(w * static_cast<double>(i));
  }
  return 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

double decibels(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

class ApplicationCaptureIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto x = testing::XvfbServer::start();
    ASSERT_TRUE(x.has_value()) << x.error();
    x_ = std::move(*x).release();
    setenv("DISPLAY", x_->display().c_str(), 1);
    auto pulse = testing::PulseTestServer::start();
    ASSERT_TRUE(pulse.has_value()) << pulse.error();
    pulse_ = std::move(*pulse).release();
    pulse_->export_server_to_process();
    ASSERT_TRUE(pulse_->add_null_sink("altavoces", "Altavoces"));
    ASSERT_TRUE(pulse_->set_default_sink("altavoces"));
    for (int hz : {1000, 2000}) {
      const auto wav = pulse_->folder() / ("helper-" + std::to_string(hz) + ".wav");
      const std::string command = "sox -n -r 48000 -c 2 -b 16 " + wav.string() +
                                  " synth 60 sine " + std::to_string(hz) + " vol 0.5";
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
  }

  static void TearDownTestSuite() {
    delete pulse_;
    pulse_ = nullptr;
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override {
    if (x_ == nullptr || pulse_ == nullptr) GTEST_SKIP() << "servers did not start";
    helper_ = MeetingHelper::start();
    ASSERT_NE(helper_, nullptr);
    const std::string ready = helper_->read_line();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    window_id_ = ready.substr(6);
  }

  void play_in_helper(int hz) {
    helper_->send("play " + (pulse_->folder() / ("helper-" + std::to_string(hz) + ".wav")).string());
    ASSERT_EQ(helper_->read_line().rfind("playing ", 0), 0u);
  }

  void TearDown() override {
    // A failed assertion must not leave a running capture behind.
    stop_->store(true);
    if (capture_.joinable()) capture_.join();
  }

  // Starts the capture of the helper's window; the thread is joined by join_capture or TearDown.
  std::expected<void, std::string> start_capture() {
    auto thread = start_application_capture(std::move(channel_.sender), stop_, notices_, window_id_);
    if (!thread) return std::unexpected(thread.error());
    capture_ = std::move(*thread);
    return {};
  }

  // The server starts a new monitor stream with some delay; skip ahead to its first audio.
  bool audio_arrives_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
      if (channel_.receiver.recv_for(20ms).status == RecvStatus::Chunk) return true;
    return false;
  }

  // Every sample the capture delivers during `span`.
  std::vector<float> collect(std::chrono::milliseconds span) {
    std::vector<float> samples;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      auto got = channel_.receiver.recv_for(20ms);
      if (got.status == RecvStatus::Chunk) {
        EXPECT_EQ(got.chunk.sample_rate, 48000u);
        EXPECT_EQ(got.chunk.source, AudioSource::System);
        samples.insert(samples.end(), got.chunk.samples.begin(), got.chunk.samples.end());
      }
    }
    return samples;
  }

  bool sender_released_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
      if (channel_.receiver.recv_for(5ms).status == RecvStatus::Disconnected) return true;
    return false;
  }

  static inline testing::XvfbServer* x_ = nullptr;
  static inline testing::PulseTestServer* pulse_ = nullptr;
  std::thread capture_;
  std::unique_ptr<MeetingHelper> helper_;
  std::string window_id_;
  std::shared_ptr<testing::FakeAppHandle> app_ = std::make_shared<testing::FakeAppHandle>();
  NoticeEmitterPtr notices_ = std::make_shared<const NoticeEmitter>(app_);
  StopFlag stop_ = make_stop_flag();
  ChunkChannel channel_ = make_chunk_channel();
};

// Windows this process owns on the display, closed with it.
struct OwnWindows {
  Display* display = XOpenDisplay(nullptr);
  ~OwnWindows() { XCloseDisplay(display); }

  Window create(const std::string& title, long pid, bool mapped, Window parent = 0) {
    const Window window = XCreateSimpleWindow(display, parent ? parent : DefaultRootWindow(display),
                                              0, 0, 50, 50, 0, 0, 0);
    if (!title.empty())
      XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                      XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()),
                      static_cast<int>(title.size()));
    if (pid != 0)
      XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                      32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    if (mapped) XMapWindow(display, window);
    XSync(display, False);
    return window;
  }

  void set_root_windows(const char* property, const std::vector<Window>& windows) {
    std::vector<long> values(windows.begin(), windows.end());
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False),
                    XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    XSync(display, False);
  }

  void set_text(Window window, const char* property, const char* type, const std::string& text) {
    XChangeProperty(display, window, XInternAtom(display, property, False),
                    XInternAtom(display, type, False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XSync(display, False);
  }
};

// What an EWMH window manager leaves on the display, done by this process: a check window that
// names itself, the client list, and each client's ICCCM state. Removed again on destruction.
class StandInWindowManager {
 public:
  explicit StandInWindowManager(OwnWindows& own) : own_(own) {
    check_ = own_.create("", 0, false);
    XChangeProperty(own_.display, check_, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&check_), 1);
    own_.set_root_windows("_NET_SUPPORTING_WM_CHECK", {check_});
  }
  ~StandInWindowManager() {
    for (const char* property : {"_NET_CLIENT_LIST", "_NET_SUPPORTING_WM_CHECK"})
      XDeleteProperty(own_.display, DefaultRootWindow(own_.display), atom(property));
    XSync(own_.display, False);
  }

  void manage(const std::vector<Window>& clients) { own_.set_root_windows("_NET_CLIENT_LIST", clients); }

  // WithdrawnState 0, NormalState 1, IconicState 3.
  void set_state(Window client, long state) {
    const long values[2] = {state, 0};
    XChangeProperty(own_.display, client, atom("WM_STATE"), atom("WM_STATE"), 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(values), 2);
    XSync(own_.display, False);
  }

  // As a manager minimises a client: it unmaps it and marks it Iconic.
  void iconify(Window client) {
    XUnmapWindow(own_.display, client);
    set_state(client, IconicState);
  }

 private:
  Atom atom(const char* name) const { return XInternAtom(own_.display, name, False); }
  OwnWindows& own_;
  Window check_ = 0;
};

Window window_of(const std::string& id) { return static_cast<Window>(std::stoull(id, nullptr, 16)); }

TEST_F(ApplicationCaptureIntegration, ListsTheMeetingWindowButNotOursOrHiddenOnes) {
  OwnWindows own;
  ASSERT_NE(own.display, nullptr);
  own.create("Trelvik", getpid(), true);
  own.create("Oculta", 1, false);
  own.create("", 1, true);

  auto windows = list_windows();
  ASSERT_TRUE(windows.has_value()) << windows.error();
  EXPECT_EQ(*windows, (std::vector<AudioWindow>{{window_id_, helper_->pid(), "Reunión"}}));
}

TEST_F(ApplicationCaptureIntegration, AnEmptyModernTitleFallsBackToTheLegacyOne) {
  OwnWindows own;
  ASSERT_NE(own.display, nullptr);
  const Window window = own.create("", 1, true);
  own.set_text(window, "_NET_WM_NAME", "UTF8_STRING", "");
  own.set_text(window, "WM_NAME", "STRING", "Pizarra");

  auto windows = list_windows();
  ASSERT_TRUE(windows.has_value()) << windows.error();
  const std::string id = (std::ostringstream() << std::hex << window).str();
  EXPECT_EQ(*windows, (std::vector<AudioWindow>{{id, 1, "Pizarra"},
                                                {window_id_, helper_->pid(), "Reunión"}}));
}

TEST_F(ApplicationCaptureIntegration, UnderAWindowManagerNormalAndMinimisedClientsCount) {
  OwnWindows own;
  ASSERT_NE(own.display, nullptr);
  StandInWindowManager manager(own);
  struct Client {
    const char* title;
    std::optional<long> state;  // none: the manager set no state
    bool mapped;
    bool listed;
  };
  const std::vector<Client> clients{
      {"Normal", NormalState, true, true},
      {"Minimizada", IconicState, false, true},
      {"Retirada", WithdrawnState, false, false},
      {"Sin estado", std::nullopt, true, false},
  };
  std::vector<Window> handles;
  for (const auto& c : clients) {
    handles.push_back(own.create(c.title, 1, c.mapped));
    if (c.state) manager.set_state(handles.back(), *c.state);
  }
  manager.manage(handles);

  auto windows = list_windows();
  ASSERT_TRUE(windows.has_value()) << windows.error();
  std::vector<std::string> titles;
  for (const auto& w : *windows) titles.push_back(w.title);
  std::vector<std::string> expected;
  for (const auto& c : clients)
    if (c.listed) expected.push_back(c.title);
  std::ranges::sort(expected);  // both sort as plain ASCII
  EXPECT_EQ(titles, expected);
}

TEST_F(ApplicationCaptureIntegration, AMinimisedMeetingWindowKeepsItsCaptureAndStaysListed) {
  OwnWindows own;
  ASSERT_NE(own.display, nullptr);
  StandInWindowManager manager(own);
  const Window meeting = window_of(window_id_);
  manager.set_state(meeting, NormalState);
  manager.manage({meeting});

  play_in_helper(1000);
  auto started = start_capture();
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(audio_arrives_within(5s));

  manager.iconify(meeting);
  // Two window checks (one a second) pass while the window is minimised.
  const auto minimised = collect(2500ms);
  EXPECT_GT(tone_amplitude(minimised, 1000), 0.2);
  EXPECT_TRUE(capture_.joinable());
  EXPECT_TRUE(app_->payloads(kRecordingNoticeEvent).empty());

  auto windows = list_windows();
  ASSERT_TRUE(windows.has_value()) << windows.error();
  EXPECT_EQ(*windows, (std::vector<AudioWindow>{{window_id_, helper_->pid(), "Reunión"}}));

  stop_->store(true);
  capture_.join();
  EXPECT_TRUE(app_->payloads(kRecordingNoticeEvent).empty());
}

TEST_F(ApplicationCaptureIntegration, UsesTheWindowManagersClientListWhenOneRuns) {
  OwnWindows own;
  ASSERT_NE(own.display, nullptr);
  StandInWindowManager manager(own);
  // As under a reparenting window manager: the client sits inside a frame, so it is no child of
  // the root; only the client list names it.
  const Window frame = own.create("", 0, true);
  const Window client = own.create("Documento", 1, true, frame);
  manager.set_state(client, NormalState);
  manager.manage({client});

  auto windows = list_windows();
  ASSERT_TRUE(windows.has_value()) << windows.error();
  ASSERT_EQ(windows->size(), 1u);  // the helper's window is not in the client list
  EXPECT_EQ((*windows)[0].title, "Documento");
  EXPECT_EQ((*windows)[0].pid, 1u);
}

TEST_F(ApplicationCaptureIntegration, CapturesTheApplicationsProcessTreeOnly) {
  auto unrelated = pulse_->play_tone("altavoces", 440);
  ASSERT_TRUE(unrelated.has_value()) << unrelated.error();
  play_in_helper(1000);
  std::this_thread::sleep_for(300ms);

  auto started = start_capture();
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(audio_arrives_within(5s));
  collect(300ms);  // let the stream settle
  const auto first = collect(1500ms);
  ASSERT_GT(first.size(), 48000u);
  const double kept = tone_amplitude(first, 1000);
  EXPECT_GT(kept, 0.2);  // played at 0.5
  EXPECT_LT(decibels(tone_amplitude(first, 440) / kept), -40.0);

  // A stream the application starts later is picked up and summed with the first.
  play_in_helper(2000);
  collect(2500ms);  // its monitor stream starts with the server's delay
  const auto later = collect(1500ms);
  EXPECT_GT(tone_amplitude(later, 2000), 0.2);
  EXPECT_GT(tone_amplitude(later, 1000), 0.2);
  EXPECT_LT(decibels(tone_amplitude(later, 440) / tone_amplitude(later, 2000)), -40.0);

  stop_->store(true);
  capture_.join();
  EXPECT_TRUE(app_->payloads(kRecordingNoticeEvent).empty());
}

// The loopback mixes and queues what the server delivers on the server's thread; a block whose
// allocation fails there is lost and counted, and the capture goes on.
TEST_F(ApplicationCaptureIntegration, ABlockThatRunsOutOfMemoryIsDroppedAndCounted) {
  play_in_helper(1000);
  auto started = start_capture();
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(audio_arrives_within(5s));

  ::testing::internal::CaptureStderr();
  testing::fail_allocations_on_thread("trelvik-pulse", 3, 1024);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (testing::allocation_failures_pending() > 0 && std::chrono::steady_clock::now() < deadline)
    collect(20ms);
  const int left = testing::allocation_failures_pending();
  testing::fail_allocations_on_thread("", 0, 0);
  collect(300ms);
  const auto after = collect(1000ms);
  stop_->store(true);
  capture_.join();
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(left, 0);
  ASSERT_GT(after.size(), 24000u);
  EXPECT_GT(tone_amplitude(after, 1000), 0.2);
  EXPECT_EQ(errors, "[audio] se descartaron 3 bloques de audio que no se pudieron procesar\n");
  EXPECT_TRUE(app_->payloads(kRecordingNoticeEvent).empty());
}

TEST_F(ApplicationCaptureIntegration, ClosingTheWindowEndsTheCaptureWithOneNotice) {
  play_in_helper(1000);
  auto started = start_capture();
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(audio_arrives_within(5s));

  helper_->send("close");
  ASSERT_EQ(helper_->read_line(), "closed");
  EXPECT_TRUE(sender_released_within(3s));  // the window check runs once a second
  capture_.join();

  const auto payloads = app_->payloads(kRecordingNoticeEvent);
  ASSERT_EQ(payloads.size(), 1u);
  const auto notice = nlohmann::json::parse(payloads[0]);
  EXPECT_EQ(notice.at("message"), "Dejamos de capturar el audio de Reunión: la ventana elegida se cerró");
  EXPECT_EQ(notice.at("device"), "Reunión");
  EXPECT_EQ(notice.at("kind"), "warning");
}

TEST_F(ApplicationCaptureIntegration, SilentApplicationGivesNoChunksAndStopsPromptly) {
  auto unrelated = pulse_->play_tone("altavoces", 440);
  ASSERT_TRUE(unrelated.has_value()) << unrelated.error();
  auto started = start_capture();
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(collect(1500ms).empty());  // the other process's audio is not ours

  stop_->store(true);
  // Far sooner than the once-a-second window check; the loop idles in 10 ms pauses.
  EXPECT_TRUE(sender_released_within(500ms));
  capture_.join();
  EXPECT_TRUE(app_->payloads(kRecordingNoticeEvent).empty());
}

// A stopped server still accepts connections and then never answers.
class StoppedXServer {
 public:
  explicit StoppedXServer(pid_t pid) : pid_(pid), stopped_(kill(pid, SIGSTOP) == 0) {}
  ~StoppedXServer() { resume(); }
  void resume() {
    if (stopped_) kill(pid_, SIGCONT);
    stopped_ = false;
  }
  bool stopped() const { return stopped_; }

 private:
  pid_t pid_;
  bool stopped_;
};

TEST_F(ApplicationCaptureIntegration, AStalledXServerEndsTheWindowListInsteadOfHangingIt) {
  StoppedXServer stall(x_->pid());
  ASSERT_TRUE(stall.stopped());
  const auto asked = std::chrono::steady_clock::now();
  auto listed = list_windows();
  auto chosen = find_chosen_window(window_id_);
  const auto waited = std::chrono::steady_clock::now() - asked;
  stall.resume();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), kWindowListFailed);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error(), kWindowListFailed);
  EXPECT_LT(waited, 10s);  // two lookups, each bounded by the wait for the server's first answer
  EXPECT_TRUE(list_windows().has_value());  // the server answers again
}

// The server stalls in the middle of a walk over the windows: the round trip in hand is cut off.
TEST_F(ApplicationCaptureIntegration, AServerThatStallsDuringTheWalkIsCutOff) {
  platform::windows::X11WindowSystem windows;
  std::optional<StoppedXServer> stall;
  const auto asked = std::chrono::steady_clock::now();
  auto walked = windows.enumerate_windows(
      [&](const platform::windows::WindowQueries& queries, platform::windows::WindowHandle window) {
        if (!stall) stall.emplace(x_->pid());
        (void)queries.title(window);
        return true;
      });
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(stall.has_value());
  EXPECT_TRUE(stall->stopped());
  stall.reset();
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error(), "the connection to the X server broke");
  EXPECT_LT(waited, 10s);
}

TEST_F(ApplicationCaptureIntegration, WindowOfAnotherIdIsNotStarted) {
  auto thread = start_application_capture(std::move(channel_.sender), stop_, notices_, "1");
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error(),
            "La aplicación elegida ya no está abierta. Actualiza la lista y vuelve a elegirla.");
}

}  // namespace
}  // namespace trelvik::audio
