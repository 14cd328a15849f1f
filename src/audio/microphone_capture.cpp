/*
 * Starts microphone capture on its own thread and keeps it running. start_microphone_capture moves
 * the host, sender, stop flag, wish, notices and timing into one MicInputs value for
 * run_mic_thread. It then blocks on a promise until mic_watchdog reports the first open: the
 * device name on success, the error text otherwise. After a success the watchdog loops until the
 * stop flag is raised, reopening a lost stream and switching when wanted_device_key names another
 * device; each change reaches the user through the notice emitter. The caller owns the returned
 * thread and must raise the stop flag before joining it.
 */
#include "audio/microphone_capture.h"

#include <cstdio>
#include <exception>
#include <future>
#include <system_error>

#include "audio/input_devices.h"
#include "audio/io_error.h"
#include "platform/audio/host_selection.h"
#include "util/thread_name.h"

namespace trelvik::audio {

namespace pa = platform::audio;

namespace {

using Clock = std::chrono::steady_clock;
using StartReport = std::expected<std::string, std::string>;

constexpr std::string_view kThreadName = "trelvik-microfono";

// Everything the microphone thread owns.
struct MicInputs {
  pa::HostPtr host;
  ChunkSender sender;
  // Set once by mic_watchdog; if the thread throws before that, destroying the promise makes the
  // caller's get() throw future_error.
  std::promise<StartReport> start_report;
  std::optional<std::string> wanted;
  NoticeEmitterPtr notices;
  StopFlag stop;
  WatchdogTiming timing;
};

void notify(const NoticeEmitter& notices, NoticeKind kind, std::string message,
            std::optional<std::string> device) {
  notices(RecordingNotice{AudioSource::Microphone, std::move(device), std::move(message), kind, false});
}

// Keeps a microphone recording until the stop flag: notices a failed stream, reopens one once
// a second while there is none, and follows the device that should be recording now.
void mic_watchdog(MicInputs in) {
  auto first = open_microphone(*in.host, in.wanted, in.sender);
  if (!first) {
    in.start_report.set_value(std::unexpected(first.error()));
    return;
  }
  in.start_report.set_value(first->device_name);
  // Runs after the report, so start_microphone_capture may already have returned when this
  // fallback warning is sent.
  report_microphone_fallback(*in.notices, in.wanted, *first);

  std::optional<OpenedInput> current = std::move(*first);
  auto timer = Clock::now();
  // One interval paces both the reopen attempts and the check for a device switch.
  const auto retry_due = [&] { return Clock::now() - timer >= in.timing.retry; };

  while (!in.stop->load(std::memory_order_relaxed)) {
    // The stop flag is read once per pass, so stopping waits up to this sleep plus one pass's
    // work.
    std::this_thread::sleep_for(in.timing.pass);
    if (!current) {
      if (!retry_due()) continue;
      // Restarting the timer before the attempt keeps failed reopens one retry interval apart.
      timer = Clock::now();
      auto reopened = open_microphone(*in.host, in.wanted, in.sender);
      if (!reopened) continue;  // silent: the user was told when the stream was lost
      notify(*in.notices, NoticeKind::Info, "Volvimos a grabar con " + reopened->device_name + ".",
             reopened->device_name);
      current = std::move(*reopened);
      continue;
    }
    if (current->failed()) {
      notify(*in.notices, NoticeKind::Warning,
             current->device_name +
                 " dejó de responder. Seguimos intentando con lo que haya conectado.",
             std::nullopt);
      // The first reopen after a loss waits a full retry interval.
      timer = Clock::now();
      current.reset();
      continue;
    }
    if (!retry_due()) continue;
    timer = Clock::now();
    auto key = wanted_device_key(*in.host, in.wanted);
    // Nothing to do when the device that should record is absent or is already the one recording.
    if (!key || *key == current->device_key) continue;
    current.reset();  // release the old device before opening the new one
    auto switched = open_microphone(*in.host, in.wanted, in.sender);
    // current stays empty here, so later passes fall into the reopen branch.
    if (!switched) {
      notify(*in.notices, NoticeKind::Warning, switched.error(), std::nullopt);
      continue;
    }
    notify(*in.notices, NoticeKind::Info, "Ahora se graba con " + switched->device_name + ".",
           switched->device_name);
    current = std::move(*switched);
  }
}

void run_mic_thread(MicInputs inputs) {
  set_current_thread_name(kThreadName);
  try {
    mic_watchdog(std::move(inputs));
  } catch (const std::exception& e) {
    // Never let a fault leave the thread; the start then reads the report channel as closed.
    std::fprintf(stderr, "[audio] la captura del micrófono terminó por un fallo interno: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[audio] la captura del micrófono terminó por un fallo interno\n");
  }
}

}  // namespace

std::expected<OpenedInput, std::string> open_microphone(const pa::Host& host,
                                                        const std::optional<std::string>& wanted,
                                                        const ChunkSender& sender) {
  // A wish that matches no device falls back to the default input device.
  pa::DevicePtr device = wanted ? find_input_device(host, *wanted) : nullptr;
  if (!device) device = host.default_input_device();
  if (!device) return std::unexpected(std::string("No encontramos ningún micrófono conectado."));
  auto config = device->default_input_config();
  if (!config) return std::unexpected("No pudimos abrir el micrófono: " + config.error());
  return open_input_stream(*device, *config, AudioSource::Microphone, sender);
}

void report_microphone_fallback(const NoticeEmitter& notices,
                                const std::optional<std::string>& wanted,
                                const OpenedInput& opened) {
  // No warning without a wish, or when the opened device matches it by key or by display name.
  if (!wanted || *wanted == opened.device_key || *wanted == opened.device_name) return;
  notify(notices, NoticeKind::Warning,
         "No encontramos el micrófono que elegiste. Estamos grabando con " +
             opened.device_name + ".",
         opened.device_name);
}

std::expected<MicrophoneStart, std::string> start_microphone_capture(
    pa::HostPtr host, ChunkSender sender, StopFlag stop, std::optional<std::string> wanted,
    NoticeEmitterPtr notices, WatchdogTiming timing) {
  std::promise<StartReport> report;
  auto reported = report.get_future();
  std::thread thread;
  // Only thread creation can fail here; its system_error becomes a message carrying the OS error
  // text.
  try {
    thread = std::thread(run_mic_thread, MicInputs{std::move(host), std::move(sender), std::move(report),
                                                   std::move(wanted), std::move(notices),
                                                   std::move(stop), timing});
  } catch (const std::system_error& e) {
    return std::unexpected("No se pudo arrancar la captura del micrófono: " +
                           os_error_text(e.code()));
  }

  StartReport start;
  try {
    // Blocks until the thread reports its first open.
    start = reported.get();
  } catch (const std::future_error&) {
    start = std::unexpected(std::string("La captura del micrófono no llegó a arrancar."));
  }
  if (!start) {
    // The thread has reported its end (or died); waiting for it leaves nothing running.
    thread.join();
    return std::unexpected(start.error());
  }
  return MicrophoneStart{std::move(thread), std::move(*start)};
}

std::expected<MicrophoneStart, std::string> start_microphone_capture(
    ChunkSender sender, StopFlag stop, std::optional<std::string> wanted, NoticeEmitterPtr notices) {
  // Uses the process-wide host and the default watchdog timing.
  return start_microphone_capture(pa::audio_host(), std::move(sender), std::move(stop),
                                  std::move(wanted), std::move(notices), WatchdogTiming{});
}

}  // namespace trelvik::audio
