#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/app_handle.h"
#include "audio/audio_chunk.h"

namespace trelvik::audio {

inline constexpr std::string_view kRecordingTickEvent = "recording-tick";
inline constexpr std::string_view kRecordingNoticeEvent = "recording-notice";
inline constexpr std::string_view kRecordingFailedEvent = "recording-failed";

struct RecordingTick {
  double seconds = 0;          // audio written to the MP3 so far, after trimming
  double elapsed_seconds = 0;  // since the mixer thread began, monotonic clock
  float microphone_level = 0;  // 0..1
  float system_level = 0;      // 0..1
};

enum class NoticeKind : std::uint8_t { Info = 0, Warning = 1 };

struct RecordingNotice {
  AudioSource source = AudioSource::Microphone;  // written "microphone" or "system"
  std::optional<std::string> device;             // device name or window title
  std::string message;
  NoticeKind kind = NoticeKind::Info;
  bool settings = false;  // would offer the privacy-settings button; never set on this platform
};

struct RecordingFailure {
  std::string message;
};

std::string to_json(const RecordingTick& tick);
std::string to_json(const RecordingNotice& notice);
std::string to_json(const RecordingFailure& failure);

// Sends "recording-notice" for the capture threads of one recording. Shared by reference
// counting; callable from any thread at once. Emit errors are dropped on purpose: a lost notice
// must never disturb the capture that sent it.
class NoticeEmitter {
 public:
  explicit NoticeEmitter(AppHandlePtr app) : app_(std::move(app)) {}
  void operator()(RecordingNotice notice) const;

 private:
  AppHandlePtr app_;
};

using NoticeEmitterPtr = std::shared_ptr<const NoticeEmitter>;

// Fire-and-forget emits of the mixer thread's two events.
void emit_tick(const AppHandle& app, const RecordingTick& tick);
void emit_failure(const AppHandle& app, const RecordingFailure& failure);

}  // namespace trelvik::audio
