#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "audio/app_handle.h"
#include "audio/recorder.h"
#include "audio/recordings_storage.h"
#include "lib/command_call.h"
#include "lib/save_dialog.h"

namespace trelvik::lib {

inline constexpr std::string_view kInvalidRecordingId = "La grabación solicitada no es válida.";
inline constexpr std::string_view kRecordingGone = "Esa grabación ya no está en el equipo.";
inline constexpr std::string_view kUnusableDestinationPrefix = "No pudimos usar esa ubicación: ";
inline constexpr std::string_view kSaveFailedPrefix = "No pudimos guardar el audio: ";
inline constexpr std::string_view kRecordingInProgress =
    "Esa grabación sigue en curso. Detenla antes de descartarla.";

// The save dialog's settings for one recording.
SaveDialogRequest save_dialog_request(std::string_view window_label, std::string_view id);

// Old recordings removed, then the stored ones newest first, as the page lists them.
std::expected<std::vector<audio::RecordingMeta>, std::string> pending_recordings(
    const audio::AppHandle& app);
// The JSON array of the pending list (items without `bytes`).
std::string pending_recordings_json(const std::vector<audio::RecordingMeta>& recordings);

// The recording's MP3, opened for its exact bytes to be sent as they are read.
std::expected<ReplyFile, std::string> read_recording(const audio::AppHandle& app,
                                                     std::string_view id);

// Asks the user where to save a copy of the recording and copies it there, replacing a file
// that exists. False when the user cancelled (or no dialog can be shown). The recording itself
// is never changed.
std::expected<bool, std::string> save_recording(const audio::AppHandle& app,
                                                const SaveDialog* dialog,
                                                std::string_view window_label,
                                                std::string_view id);

// Removes the recording's two files; files already gone are no error. The recording that is
// being made (or stopped) is refused and keeps its files.
std::expected<void, std::string> discard_recording(const audio::AppHandle& app,
                                                   audio::AudioState& recorder,
                                                   std::string_view id);

}  // namespace trelvik::lib
