#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/application/start_report.h"
#include "audio/chunk_channel.h"
#include "audio/recording_events.h"
#include "audio/stop_flag.h"
#include "platform/audio/application_loopback.h"
#include "platform/windows/window_system.h"

namespace trelvik::audio {

inline constexpr std::string_view kApplicationCaptureThreadName = "trelvik-audio-aplicacion";
inline constexpr std::uint32_t kApplicationSampleRate = 48000;

// The platform services one application capture uses; tests put fakes in.
struct ApplicationCapturePlatform {
  platform::windows::WindowSystemPtr windows;
  platform::audio::ApplicationLoopbackPtr loopback;
};

ApplicationCapturePlatform desktop_capture_platform();

// The window whose application is recorded, as the window list showed it when the capture was
// asked for.
struct ChosenWindow {
  std::string id;
  std::uint32_t pid = 0;
  std::string title;  // named in notices
};

// Looks `window_id` (an AudioWindow id, compared byte for byte) up in a fresh window list. The
// recorder does this before it takes its lock: the list comes from the window system.
std::expected<ChosenWindow, std::string> find_chosen_window(
    const std::string& window_id, const platform::windows::WindowSystem& windows);
std::expected<ChosenWindow, std::string> find_chosen_window(const std::string& window_id);

// Starts capturing the audio of the process tree that owns `window` and returns the capture
// thread once it is capturing. The thread sends mono chunks of the system source and ends by
// itself after the stop flag is set, when the chunk receiver is gone, or when the window
// disappears (then with one warning notice).
std::expected<std::thread, std::string> start_application_capture(
    ChunkSender chunks, StopFlag stop, NoticeEmitterPtr notices, ChosenWindow window,
    const ApplicationCapturePlatform& platform);
std::expected<std::thread, std::string> start_application_capture(ChunkSender chunks,
                                                                   StopFlag stop,
                                                                   NoticeEmitterPtr notices,
                                                                   ChosenWindow window);
// find_chosen_window, then start_application_capture.
std::expected<std::thread, std::string> start_application_capture(
    ChunkSender chunks, StopFlag stop, NoticeEmitterPtr notices, const std::string& window_id,
    const ApplicationCapturePlatform& platform);
std::expected<std::thread, std::string> start_application_capture(ChunkSender chunks,
                                                                   StopFlag stop,
                                                                   NoticeEmitterPtr notices,
                                                                   const std::string& window_id);

// Everything the capture thread owns.
struct ApplicationCaptureInputs {
  std::string window_id;
  std::uint32_t pid = 0;
  std::string title;  // the window's title at the start, named in notices
  ChunkSender chunks;
  StopFlag stop;
  StartReportSender start_report;
  NoticeEmitterPtr notices;
  ApplicationCapturePlatform platform;
};

// Body of the thread "trelvik-audio-aplicacion".
void application_capture_thread(ApplicationCaptureInputs inputs);

// Sets up the loopback, reports the start, then captures until the stop flag, the end of the
// receiver (both success) or a failure (its reason). `started` turns true once ready was sent.
std::expected<void, std::string> run_application_capture(
    std::uint32_t pid, const std::string& window_id, const ChunkSender& chunks,
    const StopFlag& stop, StartReportSender& start_report, bool& started,
    const ApplicationCapturePlatform& platform);

// Interleaved stereo 32-bit float frames to mono: (left + right) * 0.5 per frame. A trailing
// partial frame is ignored.
std::vector<float> stereo_to_mono(std::span<const std::byte> frames);

}  // namespace trelvik::audio
