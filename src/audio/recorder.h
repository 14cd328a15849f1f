#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/app_handle.h"
#include "audio/application/application_capture.h"
#include "audio/chunk_channel.h"
#include "audio/microphone_capture.h"
#include "audio/mixer_thread.h"
#include "audio/recording_events.h"
#include "audio/stop_flag.h"
#include "platform/audio/audio_host.h"

namespace trelvik::audio {

inline constexpr std::string_view kPoisonedAtStart =
    "La grabación anterior quedó en mal estado. Reinicia la app.";
inline constexpr std::string_view kPoisonedAtStop =
    "La grabación quedó en mal estado. Reinicia la app.";
inline constexpr std::string_view kAlreadyRecording = "Ya hay una grabación en curso.";
inline constexpr std::string_view kNotRecording = "No hay ninguna grabación en curso.";
inline constexpr std::string_view kMixerFaulted = "La grabación terminó de forma inesperada.";
inline constexpr std::string_view kEmptyRecording =
    "La grabación salió vacía. Revisa que el micrófono esté disponible.";
inline constexpr std::string_view kUnreadableRecordingPrefix =
    "No pudimos leer el archivo de la grabación: ";
inline constexpr std::string_view kMixerRefusedPrefix = "No se pudo arrancar la grabación: ";

// The reply of a successful start.
struct StartRecordingReply {
  std::string id;
  bool system_audio = false;
  std::string microphone;              // display name of the opened microphone
  std::optional<std::string> warning;  // why the system or application audio is missing
};

// The reply of a successful stop.
struct StopRecordingReply {
  std::string id;
  double seconds = 0.0;
  std::uint64_t bytes = 0;
  double trimmed_seconds = 0.0;
};

// {"id":…,"systemAudio":…,"microphone":…,"warning":…}
std::string to_json(const StartRecordingReply& reply);
// {"id":…,"seconds":…,"bytes":…,"trimmedSeconds":…}
std::string to_json(const StopRecordingReply& reply);

// What the page asked of a new recording.
struct StartOptions {
  bool include_system_audio = false;
  std::optional<std::string> microphone;          // device key or name; none = default device
  std::optional<std::string> application_window;  // window id; only with include_system_audio
  bool trim_silence = false;
};

// How a recording opens its sources. Production starts them on the machine's audio host and
// window system; tests give starters on a simulated host, or ones that fail on cue.
struct CaptureStarters {
  std::function<std::expected<MicrophoneStart, std::string>(
      ChunkSender, StopFlag, std::optional<std::string>, NoticeEmitterPtr)>
      microphone;
  std::function<std::expected<std::thread, std::string>(ChunkSender, StopFlag, NoticeEmitterPtr)>
      system;
  // Looks the chosen window up; the start calls it before it takes the recorder lock.
  std::function<std::expected<ChosenWindow, std::string>(const std::string& window_id)>
      find_window;
  std::function<std::expected<std::thread, std::string>(ChunkSender, StopFlag, NoticeEmitterPtr,
                                                        ChosenWindow)>
      application;
};

// Starters on the process-wide audio host and the real window system.
CaptureStarters default_capture_starters();
// Microphone and system audio on `host` with `timing`; one application's audio on the desktop.
CaptureStarters capture_starters_on(platform::audio::HostPtr host, WatchdogTiming timing = {});

// How the mixer thread's work is run: run_mixer_thread, unless a test replaces it.
using MixerRunner = std::function<std::expected<MixerResult, std::string>(
    AppHandlePtr, ChunkReceiver, Mp3Writer, std::filesystem::path, RecordingMeta, StopFlag,
    bool)>;

// The mixer/writer thread of a running recording and what it ends with. An empty outcome means
// the thread ended by an internal fault.
struct MixerThread {
  std::thread thread;
  std::future<std::optional<std::expected<MixerResult, std::string>>> outcome;
};

// Capture threads of one recording, in start order. Whoever holds them when they are destroyed
// raises the stop flag and joins them, so no thread is left running unowned.
class CaptureThreads {
 public:
  explicit CaptureThreads(StopFlag stop_flag) : stop_flag_(std::move(stop_flag)) {}
  CaptureThreads(CaptureThreads&&) noexcept = default;
  CaptureThreads& operator=(CaptureThreads&&) = delete;
  CaptureThreads(const CaptureThreads&) = delete;
  ~CaptureThreads() { stop_and_join(); }

  void add(std::thread thread) { threads_.push_back(std::move(thread)); }
  // Raises the stop flag and joins every thread, in start order.
  void stop_and_join() noexcept;

 private:
  StopFlag stop_flag_;
  std::vector<std::thread> threads_;
};

// One running recording.
struct RecordingSession {
  std::string id;
  CaptureThreads captures;
  StopFlag stop_flag;
  MixerThread mixer;
  std::uint64_t started_at_ms = 0;
  bool system_audio = false;

  RecordingSession(std::string id, CaptureThreads captures, StopFlag stop_flag, MixerThread mixer,
                   std::uint64_t started_at_ms, bool system_audio)
      : id(std::move(id)),
        captures(std::move(captures)),
        stop_flag(std::move(stop_flag)),
        mixer(std::move(mixer)),
        started_at_ms(started_at_ms),
        system_audio(system_audio) {}
  RecordingSession(RecordingSession&&) noexcept = default;
  RecordingSession& operator=(RecordingSession&&) = delete;
  // A session that nobody stopped (the application quits while it records) is still ended
  // cleanly: the stop flag is raised and every thread joined, so the MP3 is complete on disk.
  // Its metadata keeps `finished` false, as a recording that never got its stop.
  ~RecordingSession();
};

// The recorder state of the process: one lock around the running recording. `poisoned` is set
// for good when an internal fault leaves a locked section; every later start and stop is then
// refused and the state reads as idle.
class AudioState {
 public:
  AudioState() = default;
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;

 private:
  friend class LockedAudioState;
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<RecordingSession> current_session_;
};

// Starts a recording: one at a time, microphone first, then system or application audio when
// asked (its failure only becomes the reply's warning), then the mixer/writer thread. A start
// that fails removes the files it created and joins the threads it started.
std::expected<StartRecordingReply, std::string> start_session(
    const AppHandlePtr& app, AudioState& state, const CaptureStarters& captures,
    const StartOptions& options, const MixerRunner& run_mixer = {});

// Stops the running recording, joins its threads without holding the lock, writes the final
// metadata and deletes a recording that came out empty.
std::expected<StopRecordingReply, std::string> stop_session(AudioState& state,
                                                            const AppHandlePtr& app);

// The running recording's id; none when idle or poisoned.
std::optional<std::string> current_recording_id(AudioState& state);

// Whether a recording runs (false when poisoned).
bool session_active(AudioState& state);

// The recording id of a start: the clock reading and the counter value in lower-case
// hexadecimal, joined by '-'.
std::string make_recording_id(std::uint64_t clock_ms, std::uint64_t counter);

}  // namespace trelvik::audio
