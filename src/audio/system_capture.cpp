#include "audio/system_capture.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "audio/input_devices.h"
#include "audio/io_error.h"
#include "platform/audio/host_selection.h"
#include "util/thread_name.h"

namespace trelvik::audio {

namespace pa = platform::audio;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kThreadName = "trelvik-audio-sistema";

// Everything the system-audio thread owns.
struct SystemInputs {
  pa::HostPtr host;
  ChunkSender sender;
  std::optional<OpenedInput> current;
  StopFlag stop;
  NoticeEmitterPtr notices;
  WatchdogTiming timing;
  // The host's count of default-device changes when the default output was last looked at.
  std::uint64_t changes_seen = 0;
};

void notify(const NoticeEmitter& notices, NoticeKind kind, std::string message,
            std::optional<std::string> device) {
  notices(RecordingNotice{AudioSource::System, std::move(device), std::move(message), kind, false});
}

constexpr std::string_view kBackPrefix = "Volvimos a capturar el audio de la reunión por ";

void notify_opened(const NoticeEmitter& notices, std::string_view prefix, const OpenedInput& opened) {
  notify(notices, NoticeKind::Info, std::string(prefix) + opened.device_name + ".", opened.device_name);
}

// True when the default output is another device than the one recorded. The sound server moves
// the players to a new default output (headphones plugged in, the user's choice), so the old
// output's monitor goes silent. The host is asked only after it heard of a change.
bool default_output_moved(SystemInputs& in) {
  const std::uint64_t changes = in.host->default_device_changes();
  if (changes == in.changes_seen) return false;
  in.changes_seen = changes;
  const pa::DevicePtr device = in.host->default_output_device();
  if (!device) return false;  // no output now: the stream's own error tells when it matters
  const auto key = device_key(*device);
  return key && *key != in.current->device_key;
}

// Drops the current stream (it hands on what it captured up to here) and opens the default
// output's monitor; the notice starts with `done_prefix`. A failure is warned about, and the
// once-a-second retry takes over.
void reopen_loopback(SystemInputs& in, Clock::time_point& timer, std::string_view done_prefix) {
  in.current.reset();
  timer = Clock::now();
  in.changes_seen = in.host->default_device_changes();
  auto opened = open_system_loopback(*in.host, in.sender);
  if (!opened) {
    notify(*in.notices, NoticeKind::Warning, opened.error(), std::nullopt);
    return;
  }
  notify_opened(*in.notices, done_prefix, *opened);
  in.current = std::move(*opened);
}

// Rebuilds the loopback stream at once when it reports an error, then retries once a second
// while there is none, and moves to the new default output when it changes.
void system_audio_watchdog(SystemInputs in) {
  auto timer = Clock::now();
  while (!in.stop->load(std::memory_order_relaxed)) {
    std::this_thread::sleep_for(in.timing.pass);
    if (in.current && !in.current->failed()) {
      if (default_output_moved(in)) reopen_loopback(in, timer, kBackPrefix);
      continue;
    }
    if (in.current) {
      reopen_loopback(in, timer, "Rehicimos la captura del audio de la reunión por ");
      continue;
    }
    if (Clock::now() - timer < in.timing.retry) continue;
    timer = Clock::now();
    in.changes_seen = in.host->default_device_changes();
    auto reopened = open_system_loopback(*in.host, in.sender);
    if (!reopened) continue;  // silent: the warning went out with the failed rebuild
    notify_opened(*in.notices, kBackPrefix, *reopened);
    in.current = std::move(*reopened);
  }
}

void run_system_thread(SystemInputs inputs) {
  set_current_thread_name(kThreadName);
  try {
    system_audio_watchdog(std::move(inputs));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[audio] la captura del sistema terminó por un fallo interno: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[audio] la captura del sistema terminó por un fallo interno\n");
  }
}

}  // namespace

std::expected<OpenedInput, std::string> open_system_loopback(const pa::Host& host,
                                                             const ChunkSender& sender) {
  pa::DevicePtr device = host.default_output_device();
  if (!device) return std::unexpected(std::string("No encontramos la salida de audio del sistema."));
  auto config = device->default_output_config();
  if (!config)
    return std::unexpected("No pudimos leer el formato de la salida de audio: " + config.error());
  return open_input_stream(*device, *config, AudioSource::System, sender);
}

std::expected<std::thread, std::string> start_system_capture(pa::HostPtr host, ChunkSender sender,
                                                             StopFlag stop, NoticeEmitterPtr notices,
                                                             WatchdogTiming timing) {
  // Counted before the default output is looked up: a change from here on is looked at again.
  const std::uint64_t changes_seen = host->default_device_changes();
  auto opened = open_system_loopback(*host, sender);
  if (!opened) return std::unexpected(opened.error());
  try {
    return std::thread(run_system_thread,
                       SystemInputs{std::move(host), std::move(sender), std::move(*opened),
                                    std::move(stop), std::move(notices), timing, changes_seen});
  } catch (const std::system_error& e) {
    return std::unexpected("No se pudo arrancar la captura del sistema: " + os_error_text(e.code()));
  }
}

std::expected<std::thread, std::string> start_system_capture(ChunkSender sender, StopFlag stop,
                                                             NoticeEmitterPtr notices) {
  return start_system_capture(pa::audio_host(), std::move(sender), std::move(stop),
                              std::move(notices), WatchdogTiming{});
}

}  // namespace trelvik::audio
