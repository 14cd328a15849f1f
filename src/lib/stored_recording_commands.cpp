#include "lib/stored_recording_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "audio/io_error.h"
#include "lib/file_url.h"
#include "util/user_file.h"

namespace trelvik::lib {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> invalid_id() {
  return std::unexpected(std::string(kInvalidRecordingId));
}
std::unexpected<std::string> recording_gone() {
  return std::unexpected(std::string(kRecordingGone));
}

// A regular file opened for reading from its start, its bytes served until its end (a running
// recording may still grow while it is sent); nothing when it cannot be opened or is anything
// else. It is opened without blocking, so a FIFO in its place (whose open waits for a writer) is
// refused at once, and only then made blocking for the reads. The kernel is asked to read ahead
// the whole file, since the reply reads it front to back.
// Whatever keeps the bytes from reaching the page after the answer (a failed read, a file cut
// short) is answered with the same sentence as a file that is gone.
std::optional<ReplyFile> open_regular_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  ReplyFile opened(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  return ReplyFile(opened.release(), static_cast<std::uint64_t>(info.st_size),
                   std::string(kRecordingGone));
}

std::expected<fs::path, std::string> destination_path(const SaveDestination& destination) {
  if (const auto* path = std::get_if<fs::path>(&destination)) return *path;
  auto path = file_url_to_path(std::get<FileUrl>(destination).url);
  if (!path) return std::unexpected(std::string(kUnusableDestinationPrefix) + path.error());
  return path;
}

}  // namespace

SaveDialogRequest save_dialog_request(std::string_view window_label, std::string_view id) {
  return SaveDialogRequest{std::string(window_label),
                           "Trelvik-grabacion-" + std::string(id) + ".mp3",
                           {SaveDialogFilter{"Audio MP3", {"mp3"}}}};
}

std::expected<std::vector<audio::RecordingMeta>, std::string> pending_recordings(
    const audio::AppHandle& app) {
  return audio::pending_list(app);
}

std::string pending_recordings_json(const std::vector<audio::RecordingMeta>& recordings) {
  std::string out = "[";
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += audio::meta_compact_json(recordings[i]);
  }
  out.push_back(']');
  return out;
}

std::expected<ReplyFile, std::string> read_recording(const audio::AppHandle& app,
                                                     std::string_view id) {
  if (!audio::is_valid_recording_id(id)) return invalid_id();
  auto folder = audio::recordings_dir(app);
  if (!folder) return std::unexpected(folder.error());
  auto file = open_regular_file(audio::mp3_path(*folder, id));
  if (!file) return recording_gone();
  return std::move(*file);
}

std::expected<bool, std::string> save_recording(const audio::AppHandle& app,
                                                const SaveDialog* dialog,
                                                std::string_view window_label,
                                                std::string_view id) {
  if (!audio::is_valid_recording_id(id)) return invalid_id();
  auto folder = audio::recordings_dir(app);
  if (!folder) return std::unexpected(folder.error());
  const fs::path source = audio::mp3_path(*folder, id);
  std::error_code status_error;
  if (!fs::is_regular_file(source, status_error)) return recording_gone();

  if (dialog == nullptr) return false;
  auto destination = dialog->ask_save_path(save_dialog_request(window_label, id));
  if (!destination) return false;
  auto target = destination_path(*destination);
  if (!target) return std::unexpected(std::move(target.error()));

  // The copy is the user's file (the session's modes) and appears under the chosen name only
  // once whole; the recording itself is refused as its own destination.
  if (auto copied = util::copy_to_user_file(source, *target); !copied)
    return std::unexpected(std::string(kSaveFailedPrefix) + audio::os_error_text(copied.error()));
  return true;
}

std::expected<void, std::string> discard_recording(const audio::AppHandle& app,
                                                   audio::AudioState& recorder,
                                                   std::string_view id) {
  if (!audio::is_valid_recording_id(id)) return invalid_id();
  // The running recording is listed among the pending ones; its files go only by its cancel.
  if (audio::recording_in_progress(recorder, id))
    return std::unexpected(std::string(kRecordingInProgress));
  return audio::discard_files(app, id);
}

}  // namespace trelvik::lib
