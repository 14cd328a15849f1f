#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/app_handle.h"

namespace trelvik::audio {

// The metadata of one stored recording. `bytes` is never written to the metadata file: it is
// filled in from the MP3's size whenever the record is read.
struct RecordingMeta {
  std::string id;
  std::uint64_t started_at_ms = 0;
  double seconds = 0.0;
  bool finished = false;
  bool system_audio = false;
  std::uint64_t bytes = 0;

  bool operator==(const RecordingMeta&) const = default;
};

// Recordings older than this are deleted whenever the pending list is read.
inline constexpr std::uint64_t kRecordingMaxAgeMs = 2'592'000'000;  // 30 days

// True for a non-empty id made only of ASCII hexadecimal digits (either case) and '-'. Every id
// from outside is checked with this before it becomes part of a path.
bool is_valid_recording_id(std::string_view id);

// "{id}.mp3" and "{id}.json" inside `folder`.
std::filesystem::path mp3_path(const std::filesystem::path& folder, std::string_view id);
std::filesystem::path meta_path(const std::filesystem::path& folder, std::string_view id);

// The wall clock in milliseconds since the Unix epoch (0 before the epoch).
std::uint64_t wall_clock_ms();

// "recordings" inside the application's data folder, created with any missing parent, each
// with mode 0700 whatever the umask.
std::expected<std::filesystem::path, std::string> recordings_dir(const AppHandle& app);

// The metadata file's text: pretty JSON, two-space indent, five keys, no final line feed.
std::string meta_file_json(const RecordingMeta& meta);
// One item of the pending list: compact, five keys, no `bytes`.
std::string meta_compact_json(const RecordingMeta& meta);
// Reads a metadata file's text with the file's strict rules; `bytes` as stored (0 if absent).
// The error is the reader's own text.
std::expected<RecordingMeta, std::string> parse_meta(std::string_view text);

// Writes "{meta.id}.json" in `folder` (mode 0600), replacing the old file in one step: a failed
// write keeps the previous metadata.
std::expected<void, std::string> write_meta(const std::filesystem::path& folder,
                                            const RecordingMeta& meta);

// Reads "{id}.json" in `folder`; `bytes` becomes the current size of "{id}.mp3" (0 if absent).
// Only a regular file of a size metadata can have is read, never through a link and never
// waiting (a pipe, a device): anything else reads as gone.
std::expected<RecordingMeta, std::string> read_meta(const std::filesystem::path& folder,
                                                    std::string_view id);

// Deletes both files of the recording. Files already gone are no error; a file that stays
// (the folder refuses the removal) is, once both removals were tried.
std::expected<void, std::string> discard_files(const AppHandle& app, std::string_view id);

// Per recording stem, the time from its metadata and the newest modification time of its files.
struct RecordingTimes {
  std::optional<std::uint64_t> meta_ms;
  std::optional<std::uint64_t> file_ms;
};
// Each stem's age reference: the metadata time when present, else the file time; stems with
// neither are left out.
std::vector<std::pair<std::string, std::uint64_t>> collect_recording_times(
    const std::vector<std::pair<std::string, RecordingTimes>>& times);
// The stems older than 30 days at `now_ms` (exactly 30 days is not expired).
std::vector<std::string> select_expired_recordings(
    const std::vector<std::pair<std::string, std::uint64_t>>& times, std::uint64_t now_ms);

// Deletes recordings older than 30 days and the temporary metadata files a crash left behind,
// then lists those with readable metadata and a non-empty MP3, newest first. Only recordings
// the commands can act on are listed: the file's name is an id they accept and the metadata
// stores that same id.
std::expected<std::vector<RecordingMeta>, std::string> pending_list(const AppHandle& app);
// The same with the wall clock given, for callers that fix "now".
std::expected<std::vector<RecordingMeta>, std::string> pending_list(const AppHandle& app,
                                                                    std::uint64_t now_ms);

}  // namespace trelvik::audio
