/*
 * Captures one chosen application's audio on its own thread. The window is first found by id. The
 * loopback is then opened for that window's process, and the outcome goes through a one-shot
 * report channel that the starting thread waits on. The loop then reads packets, folds stereo
 * floats to mono and sends chunks. It stops on the stop flag, a closed receiver, a closed window
 * or a failed read. A failure after the start becomes a warning notice; the overloads without a
 * platform use the desktop window system and loopback.
 */
#include "audio/application/application_capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include "audio/application/window_list.h"
#include "audio/io_error.h"
#include "util/thread_name.h"

namespace trelvik::audio {
namespace {

using Clock = std::chrono::steady_clock;
// Windows are listed at most once per second, not once per packet.
constexpr auto kWindowCheckInterval = std::chrono::seconds(1);
// Waits this long when no packet is pending, so the loop does not spin.
constexpr auto kIdlePause = std::chrono::milliseconds(10);
// One interleaved frame: a left float followed by a right float, as stereo_to_mono reads them.
constexpr std::size_t kBytesPerFrame = 2 * sizeof(float);

constexpr std::string_view kWindowGone =
    "La aplicación elegida ya no está abierta. Actualiza la lista y vuelve a elegirla.";
constexpr std::string_view kWindowClosed = "la ventana elegida se cerró";

std::string read_interrupted(std::string_view reason) {
  return "se interrumpió la lectura (" + std::string(reason) + ")";
}

bool window_still_open(const std::vector<AudioWindow>& windows, const std::string& id,
                       std::uint32_t pid) {
  // A handle can come back for a window of another process: that is not our window.
  return std::ranges::any_of(windows, [&](const AudioWindow& w) { return w.id == id && w.pid == pid; });
}

// capture comes from client and is kept as a raw pointer, so this struct keeps client and its
// system alive for as long as the loop uses it.
struct OpenedLoopback {
  std::unique_ptr<platform::audio::LoopbackAudioSystem> system;
  std::unique_ptr<platform::audio::ApplicationLoopbackClient> client;
  platform::audio::LoopbackCaptureClient* capture = nullptr;
};

// Steps run in order: prepare, activate for the pid, initialize with the default LoopbackFormat,
// get the capture client, start. The first failure returns its message and drops whatever was
// already opened.
std::expected<OpenedLoopback, std::string> open_loopback(
    const platform::audio::ApplicationLoopback& loopback, std::uint32_t pid) {
  OpenedLoopback opened;
  auto system = loopback.prepare();
  if (!system)
    return std::unexpected("No pudimos preparar el audio del sistema: " + system.error());
  opened.system = std::move(*system);
  auto client = opened.system->activate(pid);
  if (!client)
    return std::unexpected("El servidor de sonido no permitió capturar esa aplicación: " +
                           client.error());
  opened.client = std::move(*client);
  if (auto init = opened.client->initialize(platform::audio::LoopbackFormat{}); !init)
    return std::unexpected(
        "No pudimos configurar la captura de la aplicación: " + init.error());
  auto capture = opened.client->capture_client();
  if (!capture)
    return std::unexpected(
        "No pudimos leer el audio de la aplicación: " + capture.error());
  opened.capture = *capture;
  if (auto started = opened.client->start(); !started)
    return std::unexpected(
        "No pudimos iniciar el audio de la aplicación: " + started.error());
  return opened;
}

// Reads packets until the stop flag, the end of the receiver or a failure.
std::expected<void, std::string> capture_loop(OpenedLoopback& loopback, std::uint32_t pid,
                                              const std::string& window_id,
                                              const ChunkSender& chunks, const StopFlag& stop,
                                              const platform::windows::WindowSystem& windows) {
  std::vector<std::byte> buffer;  // reused across packets, only ever resized
  auto last_check = Clock::now();
  while (true) {
    // A stop is a normal end, not an error; the client's stop result is ignored.
    if (stop->load()) {
      (void)loopback.client->stop();
      return {};
    }
    // Example: the window closes 0.3 s after a check; the next check, up to a second later, ends
    // the capture with kWindowClosed.
    if (Clock::now() - last_check >= kWindowCheckInterval) {
      auto listed = list_windows(windows);
      if (!listed) return std::unexpected(listed.error());
      if (!window_still_open(*listed, window_id, pid))
        return std::unexpected(std::string(kWindowClosed));
      last_check = Clock::now();
    }
    // The size is in frames; zero means nothing is waiting.
    auto size = loopback.capture->next_packet_size();
    if (!size) return std::unexpected(read_interrupted(size.error()));
    if (*size == 0) {
      std::this_thread::sleep_for(kIdlePause);
      continue;
    }
    // Example with 4-byte floats: 480 frames need 480 * 8 = 3840 bytes.
    buffer.resize(std::size_t{*size} * kBytesPerFrame);
    auto packet = loopback.capture->read_packet(buffer);
    if (!packet) return std::unexpected(read_interrupted(packet.error()));
    // Clamping to the requested size keeps the span below inside the buffer.
    const std::size_t frames = std::min<std::size_t>(packet->frames, *size);
    if (frames == 0) continue;
    // A packet flagged silent becomes zeros of the same length, without reading the buffer.
    AudioChunk chunk{.samples = packet->silent
                                    ? std::vector<float>(frames, 0.0f)
                                    : stereo_to_mono(std::span(buffer).first(frames * kBytesPerFrame)),
                     .sample_rate = kApplicationSampleRate,
                     .source = AudioSource::System};
    // A failed send means the receiver is gone, which also ends the capture normally.
    if (!chunks.send(std::move(chunk))) {
      (void)loopback.client->stop();
      return {};
    }
  }
}

}  // namespace

ApplicationCapturePlatform desktop_capture_platform() {
  return {platform::windows::desktop_window_system(),
          platform::audio::platform_application_loopback()};
}

// Averages left and right in each frame, and a trailing partial frame is dropped. Example: left
// 0.5 and right -0.1 give 0.2. memcpy reads each float from the byte span without needing
// alignment.
std::vector<float> stereo_to_mono(std::span<const std::byte> frames) {
  std::vector<float> mono(frames.size() / kBytesPerFrame);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float left = 0;
    float right = 0;
    std::memcpy(&left, frames.data() + i * kBytesPerFrame, sizeof(float));
    std::memcpy(&right, frames.data() + i * kBytesPerFrame + sizeof(float), sizeof(float));
    const float sum = left + right;
    mono[i] = sum * 0.5f;
  }
  return mono;
}

// started turns true only after a successful start report, so the caller can tell a failed start,
// which was already reported, from a failure during capture.
std::expected<void, std::string> run_application_capture(
    std::uint32_t pid, const std::string& window_id, const ChunkSender& chunks,
    const StopFlag& stop, StartReportSender& start_report, bool& started,
    const ApplicationCapturePlatform& platform) {
  auto loopback = open_loopback(*platform.loopback, pid);
  if (!loopback) {
    start_report.send(std::unexpected(loopback.error()));
    return std::unexpected(loopback.error());
  }
  // Sending success here unblocks start_application_capture before the loop begins.
  start_report.send({});
  started = true;
  return capture_loop(*loopback, pid, window_id, chunks, stop, *platform.windows);
}

void application_capture_thread(ApplicationCaptureInputs inputs) {
  set_current_thread_name(kApplicationCaptureThreadName);
  bool started = false;
  std::expected<void, std::string> result;
  try {
    result = run_application_capture(inputs.pid, inputs.window_id, inputs.chunks, inputs.stop,
                                     inputs.start_report, started, inputs.platform);
  } catch (const std::exception& fault) {
    // Nothing may escape a thread; the recording goes on without this source. A fault before
    // the start report closes the report channel, which the start reads as a failed start.
    std::fprintf(stderr, "[audio] la captura de la aplicación falló: %s\n", fault.what());
    return;
  } catch (...) {
    std::fprintf(stderr, "[audio] la captura de la aplicación falló\n");
    return;
  }
  // A failed start already went through the report and a clean stop sends nothing; only a failure
  // while capturing becomes a warning notice.
  if (!result && started) {
    (*inputs.notices)(RecordingNotice{
        .source = AudioSource::System,
        .device = inputs.title,
        .message = "Dejamos de capturar el audio de " + inputs.title + ": " + result.error(),
        .kind = NoticeKind::Warning,
        .settings = false});
  }
}

// Matches on id alone; the pid and title returned are what the capture loop later checks against.
std::expected<ChosenWindow, std::string> find_chosen_window(
    const std::string& window_id, const platform::windows::WindowSystem& windows) {
  auto listed = list_windows(windows);
  if (!listed) return std::unexpected(listed.error());
  auto chosen = std::ranges::find(*listed, window_id, &AudioWindow::id);
  if (chosen == listed->end()) return std::unexpected(std::string(kWindowGone));
  return ChosenWindow{window_id, chosen->pid, std::move(chosen->title)};
}

std::expected<ChosenWindow, std::string> find_chosen_window(const std::string& window_id) {
  return find_chosen_window(window_id, *platform::windows::desktop_window_system());
}

std::expected<std::thread, std::string> start_application_capture(
    ChunkSender chunks, StopFlag stop, NoticeEmitterPtr notices, ChosenWindow window,
    const ApplicationCapturePlatform& platform) {
  // The new thread takes the sender, and this thread waits on the receiver.
  auto report = make_start_report_channel();
  std::thread thread;
  try {
    thread = std::thread(application_capture_thread,
                         ApplicationCaptureInputs{.window_id = std::move(window.id),
                                                  .pid = window.pid,
                                                  .title = std::move(window.title),
                                                  .chunks = std::move(chunks),
                                                  .stop = std::move(stop),
                                                  .start_report = std::move(report.sender),
                                                  .notices = std::move(notices),
                                                  .platform = platform});
  } catch (const std::system_error& refused) {
    // The system refusing a thread becomes a message carrying the OS error text.
    return std::unexpected("No se pudo abrir la captura de la aplicación: " +
                           os_error_text(refused.code()));
  }
  // Blocks until the thread reports. An empty outcome means the channel closed without a report,
  // as when the thread caught an exception.
  auto outcome = report.receiver.wait();
  // Only a successful report hands the running thread to the caller; otherwise the thread is
  // ending and is joined here.
  if (outcome && *outcome) return thread;
  thread.join();
  if (!outcome) return std::unexpected(std::string("La captura de la aplicación no llegó a arrancar."));
  return std::unexpected(outcome->error());
}

std::expected<std::thread, std::string> start_application_capture(ChunkSender chunks,
                                                                   StopFlag stop,
                                                                   NoticeEmitterPtr notices,
                                                                   ChosenWindow window) {
  return start_application_capture(std::move(chunks), std::move(stop), std::move(notices),
                                   std::move(window), desktop_capture_platform());
}

// Resolves the window first, so a window that is already gone fails without starting a thread.
std::expected<std::thread, std::string> start_application_capture(
    ChunkSender chunks, StopFlag stop, NoticeEmitterPtr notices, const std::string& window_id,
    const ApplicationCapturePlatform& platform) {
  auto window = find_chosen_window(window_id, *platform.windows);
  if (!window) return std::unexpected(window.error());
  return start_application_capture(std::move(chunks), std::move(stop), std::move(notices),
                                   std::move(*window), platform);
}

std::expected<std::thread, std::string> start_application_capture(ChunkSender chunks,
                                                                   StopFlag stop,
                                                                   NoticeEmitterPtr notices,
                                                                   const std::string& window_id) {
  return start_application_capture(std::move(chunks), std::move(stop), std::move(notices),
                                   window_id, desktop_capture_platform());
}

}  // namespace trelvik::audio
