/*
 * Turns the recorder's tick, notice and failure records into JSON objects and sends each as its
 * own event through the application handle. Every emit result is discarded, so a failed send never
 * reaches the capture or mixer thread that raised it.
 */
#include "audio/recording_events.h"

#include "util/json_writer.h"

namespace trelvik::audio {

std::string to_json(const RecordingTick& tick) {
  json::Writer w;
  w.begin_object()
      .member("seconds", tick.seconds)
      .member("elapsedSeconds", tick.elapsed_seconds)
      .member("microphoneLevel", tick.microphone_level)
      .member("systemLevel", tick.system_level)
      .end_object();
  return std::move(w).take();
}

std::string to_json(const RecordingNotice& notice) {
  json::Writer w;
  // Any source other than Microphone is written "system", and any kind other than Warning is
  // written "info", so a new enum value would fall into those names.
  w.begin_object()
      .member("source", notice.source == AudioSource::Microphone ? "microphone" : "system")
      .member("device", notice.device)
      .member("message", notice.message)
      .member("kind", notice.kind == NoticeKind::Warning ? "warning" : "info")
      .member("settings", notice.settings)
      .end_object();
  return std::move(w).take();
}

std::string to_json(const RecordingFailure& failure) {
  json::Writer w;
  w.begin_object().member("message", failure.message).end_object();
  return std::move(w).take();
}

void NoticeEmitter::operator()(RecordingNotice notice) const {
  (void)app_->emit(kRecordingNoticeEvent, to_json(notice));
}

void emit_tick(const AppHandle& app, const RecordingTick& tick) {
  (void)app.emit(kRecordingTickEvent, to_json(tick));
}

void emit_failure(const AppHandle& app, const RecordingFailure& failure) {
  (void)app.emit(kRecordingFailedEvent, to_json(failure));
}

}  // namespace trelvik::audio
