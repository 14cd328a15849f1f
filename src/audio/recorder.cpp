#include "audio/recorder.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <charconv>
#include <system_error>
#include <utility>

#include "audio/application/application_capture.h"
#include "audio/application/window_list.h"
#include "audio/io_error.h"
#include "audio/mp3_writer.h"
#include "audio/recordings_storage.h"
#include "audio/system_capture.h"
#include "platform/audio/host_selection.h"
#include "util/json_writer.h"

namespace trelvik::audio {
namespace {

namespace fs = std::filesystem;
using MixerOutcome = std::optional<std::expected<MixerResult, std::string>>;

// Process-wide: every start that gets past the recordings folder takes one value, so two
// recordings of one process never share an id, even within one millisecond.
std::atomic<std::uint64_t> recording_counter{0};

// Marks the state poisoned when an exception leaves the scope that holds the recorder lock.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& poisoned)
      : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
  }

 private:
  bool& poisoned_;
  int exceptions_;
};

void log_fault(std::string_view where) {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[audio] %.*s failed unexpectedly: %s\n", static_cast<int>(where.size()),
                 where.data(), e.what());
  } catch (...) {
    std::fprintf(stderr, "[audio] %.*s failed unexpectedly\n", static_cast<int>(where.size()),
                 where.data());
  }
}

void remove_quietly(const fs::path& path) noexcept {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Takes a half-built recording apart: stops and joins its capture threads, then removes both of
// its files. Hands back the text that made the start fail.
std::string abort_start(const StopFlag& stop_flag, CaptureThreads captures,
                        const fs::path& folder, std::string_view id, std::string error) {
  stop_flag->store(true);
  captures.stop_and_join();
  remove_quietly(mp3_path(folder, id));
  remove_quietly(meta_path(folder, id));
  return error;
}

// Removes a half-built recording's files when an exception ends the start before abort_start
// could run. Declared before the capture threads, so they are joined before the files go.
class RemoveFilesOnUnwind {
 public:
  RemoveFilesOnUnwind(fs::path folder, std::string id)
      : folder_(std::move(folder)), id_(std::move(id)), exceptions_(std::uncaught_exceptions()) {}
  RemoveFilesOnUnwind(const RemoveFilesOnUnwind&) = delete;
  RemoveFilesOnUnwind& operator=(const RemoveFilesOnUnwind&) = delete;
  ~RemoveFilesOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) {
      remove_quietly(mp3_path(folder_, id_));
      remove_quietly(meta_path(folder_, id_));
    }
  }

 private:
  fs::path folder_;
  std::string id_;
  int exceptions_;
};

std::expected<MixerResult, std::string> run_default_mixer(AppHandlePtr app, ChunkReceiver receiver,
                                                          Mp3Writer writer, fs::path folder,
                                                          RecordingMeta meta, StopFlag stop_flag,
                                                          bool trim_silence) {
  return run_mixer_thread(std::move(app), std::move(receiver), std::move(writer),
                          std::move(folder), std::move(meta), std::move(stop_flag), trim_silence);
}

// Starts the thread "trelvik-mezcla". Its result, or the fact that it ended by a fault, comes
// back through the future; no exception leaves the thread.
std::expected<MixerThread, std::string> spawn_mixer(const MixerRunner& runner, AppHandlePtr app,
                                                    ChunkReceiver receiver, Mp3Writer writer,
                                                    fs::path folder, RecordingMeta meta,
                                                    StopFlag stop_flag, bool trim_silence) {
  std::promise<MixerOutcome> promise;
  MixerThread mixer;
  mixer.outcome = promise.get_future();
  try {
    // When the system refuses the thread, the callable (receiver and writer inside) is released
    // before the constructor throws.
    mixer.thread = std::thread(
        [runner, app = std::move(app), receiver = std::move(receiver),
         writer = std::move(writer), folder = std::move(folder), meta = std::move(meta),
         stop_flag = std::move(stop_flag), trim_silence,
         promise = std::move(promise)]() mutable {
          MixerOutcome outcome;
          try {
            outcome = runner(std::move(app), std::move(receiver), std::move(writer),
                             std::move(folder), std::move(meta), std::move(stop_flag),
                             trim_silence);
          } catch (...) {
            log_fault("the mixer thread");
            outcome.reset();
          }
          promise.set_value(std::move(outcome));
        });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(kMixerRefusedPrefix) + os_error_text(e.code()));
  }
  return mixer;
}

// Joins the mixer thread; an empty outcome when it ended by a fault.
MixerOutcome join_mixer(MixerThread& mixer) {
  if (mixer.thread.joinable()) mixer.thread.join();
  if (!mixer.outcome.valid()) return std::nullopt;
  return mixer.outcome.get();
}

std::expected<std::thread, std::string> start_desktop_application_capture(
    ChunkSender sender, StopFlag stop, NoticeEmitterPtr notices, ChosenWindow window) {
  return start_application_capture(std::move(sender), std::move(stop), std::move(notices),
                                   std::move(window));
}

std::expected<ChosenWindow, std::string> find_desktop_window(const std::string& window_id) {
  return find_chosen_window(window_id);
}

}  // namespace

// The recorder lock taken, with the poison guard armed for as long as it is held. The guard is
// declared after the lock, so it marks the state before the lock is released.
class LockedAudioState {
 public:
  explicit LockedAudioState(AudioState& state)
      : lock_(state.mutex_), state_(state), poison_(state.poisoned_) {}

  bool poisoned() const { return state_.poisoned_; }
  std::optional<RecordingSession>& session() { return state_.current_session_; }

 private:
  std::unique_lock<std::mutex> lock_;
  AudioState& state_;
  PoisonOnUnwind poison_;
};

void CaptureThreads::stop_and_join() noexcept {
  if (stop_flag_) stop_flag_->store(true);
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

RecordingSession::~RecordingSession() {
  if (stop_flag) stop_flag->store(true);
  captures.stop_and_join();
  if (mixer.thread.joinable()) mixer.thread.join();
}

std::string to_json(const StartRecordingReply& reply) {
  json::Writer w;
  w.begin_object()
      .member("id", reply.id)
      .member("systemAudio", reply.system_audio)
      .member("microphone", reply.microphone)
      .member("warning", reply.warning)
      .end_object();
  return std::move(w).take();
}

std::string to_json(const StopRecordingReply& reply) {
  json::Writer w;
  w.begin_object()
      .member("id", reply.id)
      .member("seconds", reply.seconds)
      .member("bytes", reply.bytes)
      .member("trimmedSeconds", reply.trimmed_seconds)
      .end_object();
  return std::move(w).take();
}

std::string make_recording_id(std::uint64_t clock_ms, std::uint64_t counter) {
  char text[2 * 16 + 2];
  char* end = std::to_chars(text, text + 16, clock_ms, 16).ptr;
  *end++ = '-';
  end = std::to_chars(end, text + sizeof text, counter, 16).ptr;
  return std::string(text, end);
}

CaptureStarters capture_starters_on(platform::audio::HostPtr host, WatchdogTiming timing) {
  CaptureStarters starters;
  starters.microphone = [host, timing](ChunkSender sender, StopFlag stop,
                                       std::optional<std::string> wanted,
                                       NoticeEmitterPtr notices) {
    return start_microphone_capture(host, std::move(sender), std::move(stop), std::move(wanted),
                                    std::move(notices), timing);
  };
  starters.system = [host, timing](ChunkSender sender, StopFlag stop, NoticeEmitterPtr notices) {
    return start_system_capture(host, std::move(sender), std::move(stop), std::move(notices),
                                timing);
  };
  starters.find_window = find_desktop_window;
  starters.application = start_desktop_application_capture;
  return starters;
}

CaptureStarters default_capture_starters() {
  CaptureStarters starters;
  starters.microphone = [](ChunkSender sender, StopFlag stop, std::optional<std::string> wanted,
                           NoticeEmitterPtr notices) {
    return start_microphone_capture(std::move(sender), std::move(stop), std::move(wanted),
                                    std::move(notices));
  };
  starters.system = [](ChunkSender sender, StopFlag stop, NoticeEmitterPtr notices) {
    return start_system_capture(std::move(sender), std::move(stop), std::move(notices));
  };
  starters.find_window = find_desktop_window;
  starters.application = start_desktop_application_capture;
  return starters;
}

namespace {

// The application window of a start, looked up before the lock; none without one.
using WindowLookup = std::optional<std::expected<ChosenWindow, std::string>>;

WindowLookup look_up_window(const CaptureStarters& captures, const StartOptions& options) {
  if (!options.include_system_audio || !options.application_window) return std::nullopt;
  try {
    return captures.find_window(*options.application_window);
  } catch (...) {
    // Nothing is locked yet: the start goes on with the microphone alone.
    log_fault("the lookup of the chosen window");
    return std::unexpected(std::string(kWindowListFailed));
  }
}

std::expected<std::thread, std::string> start_second_source(const CaptureStarters& captures,
                                                            WindowLookup& window,
                                                            const ChunkSender& sender,
                                                            const StopFlag& stop_flag,
                                                            const NoticeEmitterPtr& notices) {
  if (!window) return captures.system(sender, stop_flag, notices);
  if (!*window) return std::unexpected(std::move(window->error()));
  return captures.application(sender, stop_flag, notices, std::move(**window));
}

std::expected<StartRecordingReply, std::string> start_locked(const AppHandlePtr& app,
                                                             AudioState& state,
                                                             const CaptureStarters& captures,
                                                             const StartOptions& options,
                                                             WindowLookup window,
                                                             const MixerRunner& run_mixer) {
  LockedAudioState locked(state);
  if (locked.poisoned()) return std::unexpected(std::string(kPoisonedAtStart));
  if (locked.session()) return std::unexpected(std::string(kAlreadyRecording));

  auto folder = recordings_dir(*app);
  if (!folder) return std::unexpected(folder.error());

  const std::uint64_t clock_ms = wall_clock_ms();
  const std::string id = make_recording_id(clock_ms, recording_counter.fetch_add(1));
  const std::uint64_t started_at_ms = wall_clock_ms();

  auto writer = Mp3Writer::create(mp3_path(*folder, id));
  if (!writer) return std::unexpected(writer.error());

  StopFlag stop_flag = make_stop_flag();
  ChunkChannel channel = make_chunk_channel();
  std::optional<ChunkSender> own_sender(std::move(channel.sender));
  auto notices = std::make_shared<const NoticeEmitter>(app);
  RemoveFilesOnUnwind remove_on_fault(*folder, id);
  CaptureThreads threads(stop_flag);

  auto microphone = captures.microphone(*own_sender, stop_flag, options.microphone, notices);
  if (!microphone)
    return std::unexpected(
        abort_start(stop_flag, std::move(threads), *folder, id, std::move(microphone.error())));
  threads.add(std::move(microphone->thread));
  const std::string microphone_name = std::move(microphone->device_name);

  bool system_audio = false;
  std::optional<std::string> warning;
  if (options.include_system_audio) {
    auto second = start_second_source(captures, window, *own_sender, stop_flag, notices);
    if (second) {
      threads.add(std::move(*second));
      system_audio = true;
    } else {
      warning = std::move(second.error());
    }
  }
  // From here only the capture threads hold senders: the mixer's stream ends with the last one.
  own_sender.reset();

  const RecordingMeta meta{id, started_at_ms, 0.0, false, system_audio, 0};
  if (auto written = write_meta(*folder, meta); !written)
    return std::unexpected(
        abort_start(stop_flag, std::move(threads), *folder, id, std::move(written.error())));

  auto mixer = spawn_mixer(run_mixer ? run_mixer : MixerRunner(run_default_mixer), app,
                           std::move(channel.receiver), std::move(*writer), *folder, meta,
                           stop_flag, options.trim_silence);
  if (!mixer)
    return std::unexpected(
        abort_start(stop_flag, std::move(threads), *folder, id, std::move(mixer.error())));

  locked.session().emplace(id, std::move(threads), stop_flag, std::move(*mixer), started_at_ms,
                           system_audio);
  return StartRecordingReply{id, system_audio, microphone_name, std::move(warning)};
}

// Everything of the stop that runs after the session has left the state, without the lock.
std::expected<StopRecordingReply, std::string> finish_session(RecordingSession session,
                                                              const AppHandle& app) {
  session.stop_flag->store(true);
  session.captures.stop_and_join();
  MixerOutcome outcome = join_mixer(session.mixer);
  if (!outcome) return std::unexpected(std::string(kMixerFaulted));
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  const MixerResult result = **outcome;

  auto folder = recordings_dir(app);
  if (!folder) return std::unexpected(folder.error());
  std::error_code size_error;
  const auto size = fs::file_size(mp3_path(*folder, session.id), size_error);
  // A file that can't be looked at (its folder moved or removed while the writer held it) may
  // hold all the audio: it is not called empty, and nothing is written or removed beside it.
  if (size_error)
    return std::unexpected(std::string(kUnreadableRecordingPrefix) + os_error_text(size_error));
  const auto bytes = static_cast<std::uint64_t>(size);

  const RecordingMeta meta{session.id, session.started_at_ms, result.seconds, true,
                           session.system_audio, bytes};
  if (auto written = write_meta(*folder, meta); !written)
    return std::unexpected(std::move(written.error()));

  if (bytes > 0) return StopRecordingReply{session.id, result.seconds, bytes, result.trimmed_seconds};
  if (auto discarded = discard_files(app, session.id); !discarded)
    return std::unexpected(std::move(discarded.error()));
  return std::unexpected(std::string(kEmptyRecording));
}

}  // namespace

std::expected<StartRecordingReply, std::string> start_session(const AppHandlePtr& app,
                                                              AudioState& state,
                                                              const CaptureStarters& captures,
                                                              const StartOptions& options,
                                                              const MixerRunner& run_mixer) {
  // Listing windows talks to the window system: done before the lock, so a slow or stalled one
  // never holds up the recording commands waiting for it.
  WindowLookup window = look_up_window(captures, options);
  try {
    return start_locked(app, state, captures, options, std::move(window), run_mixer);
  } catch (...) {
    // The whole start holds the lock, so the state is poisoned by now.
    log_fault("the start of a recording");
    return std::unexpected(std::string(kPoisonedAtStart));
  }
}

std::expected<StopRecordingReply, std::string> stop_session(AudioState& state,
                                                            const AppHandlePtr& app) {
  std::optional<RecordingSession> session;
  try {
    LockedAudioState locked(state);
    if (locked.poisoned()) return std::unexpected(std::string(kPoisonedAtStop));
    if (!locked.session()) return std::unexpected(std::string(kNotRecording));
    session.emplace(std::move(*locked.session()));
    locked.session().reset();
  } catch (...) {
    log_fault("the stop of a recording");
    return std::unexpected(std::string(kPoisonedAtStop));
  }
  try {
    return finish_session(std::move(*session), *app);
  } catch (...) {
    log_fault("the end of a recording");
    return std::unexpected(std::string(kMixerFaulted));
  }
}

std::optional<std::string> current_recording_id(AudioState& state) {
  try {
    LockedAudioState locked(state);
    if (locked.poisoned() || !locked.session()) return std::nullopt;
    return locked.session()->id;
  } catch (...) {
    log_fault("reading the recording id");
    return std::nullopt;
  }
}

bool session_active(AudioState& state) {
  try {
    LockedAudioState locked(state);
    return !locked.poisoned() && locked.session().has_value();
  } catch (...) {
    log_fault("checking the recording");
    return false;
  }
}

}  // namespace trelvik::audio
