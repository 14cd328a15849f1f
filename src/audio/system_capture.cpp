#include "audio/system_capture.h"

#include <cstdio>
#include <exception>
#include <system_error>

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
};

void notify(const NoticeEmitter& notices, NoticeKind kind, std::string message,
            std::optional<std::string> device) {
  notices(RecordingNotice{AudioSource::System, std::move(device), std::move(message), kind, false});
}

// Rebuilds the loopback stream at once when it reports an error, then retries once a second
// while there is none. A healthy stream is left alone, even when the default output changes.
void system_audio_watchdog(SystemInputs in) {
  auto timer = Clock::now();
  while (!in.stop->load(std::memory_order_relaxed)) {
    std::this_thread::sleep_for(in.timing.pass);
    if (in.current && !in.current->failed()) continue;
    if (in.current) {
      in.current.reset();
      timer = Clock::now();
      auto rebuilt = open_system_loopback(*in.host, in.sender);
      if (!rebuilt) {
        notify(*in.notices, NoticeKind::Warning, rebuilt.error(), std::nullopt);
        continue;
      }
      notify(*in.notices, NoticeKind::Info,
             "Rehicimos la captura del audio de la reunión por " + rebuilt->device_name + ".",
             rebuilt->device_name);
      in.current = std::move(*rebuilt);
      continue;
    }
    if (Clock::now() - timer < in.timing.retry) continue;
    timer = Clock::now();
    auto reopened = open_system_loopback(*in.host, in.sender);
    if (!reopened) continue;  // silent: the warning went out with the failed rebuild
    notify(*in.notices, NoticeKind::Info,
           "Volvimos a capturar el audio de la reunión por " + reopened->device_name + ".",
           reopened->device_name);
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
  auto opened = open_system_loopback(*host, sender);
  if (!opened) return std::unexpected(opened.error());
  try {
    return std::thread(run_system_thread,
                       SystemInputs{std::move(host), std::move(sender), std::move(*opened),
                                    std::move(stop), std::move(notices), timing});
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
