#include "audio/recordings_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "audio/io_error.h"
#include "audio/private_file.h"
#include "util/json_writer.h"
#include "util/unique_fd.h"

namespace trelvik::audio {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kFolderName = "recordings";
// The metadata file while it is being rewritten: "{id}.json.tmp", an extension no listing reads.
constexpr std::string_view kTemporaryMetaExtension = "json.tmp";

std::string file_name(std::string_view id, std::string_view extension) {
  std::string name(id);
  name += '.';
  name += extension;
  return name;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): a name that fails
// cannot be a recording of ours, so it is never read, listed or deleted.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Splits a file name at its last dot, unless that dot starts the name ("x.json" -> "x" and
// "json"; ".json" has no extension).
struct NameParts {
  std::string stem;
  std::string extension;
};
std::optional<NameParts> split_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return NameParts{name.substr(0, dot), name.substr(dot + 1)};
}

std::uint64_t to_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  return static_cast<std::uint64_t>(seconds) * 1000 +
         static_cast<std::uint64_t>(nanoseconds) / 1'000'000;
}

// The last-write time of `path` (links followed), when readable and not before the epoch.
std::optional<std::uint64_t> modified_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return to_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// A metadata file is a few hundred bytes; one far bigger than that is not ours.
constexpr std::size_t kMaxMetaFileBytes = 64 * 1024;

// The content of a regular file of at most kMaxMetaFileBytes, or nothing. A link is not
// followed, so one recording's file is never read again under another name. Opened without
// waiting: a pipe would hold the open until a writer comes, and a device such as /dev/zero
// would be read without end; both are refused at once.
std::optional<std::string> read_whole_file(const fs::path& path) {
  const util::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxMetaFileBytes)
    return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same limit.
    if (content.size() > kMaxMetaFileBytes) return std::nullopt;
  }
  return content;
}

void remove_quietly(const fs::path& path) { (void)::unlink(path.c_str()); }

// 0 once `path` is gone (also when it was not there), else the errno.
int remove_file(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

constexpr mode_t kPrivateFolderMode = 0700;

// 0 or the errno. The folder was made just now: its mode is set again, since the one mkdir
// was given passed through the umask, which may even take the owner's own bits away.
int set_private_mode(const fs::path& folder) {
  const util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 || ::fchmod(fd.get(), kPrivateFolderMode) != 0) return errno;
  return 0;
}

// Creates `folder` and its missing parents, each with mode 0700; folders that exist are left as
// they are. 0 or the errno.
int make_private_folders(const fs::path& folder) {
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return set_private_mode(folder);
  int error = errno;
  if (error == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    if (const int parent = make_private_folders(folder.parent_path())) return parent;
    if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return set_private_mode(folder);
    error = errno;
  }
  if (error != EEXIST) return error;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

struct DirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A stream whose reads keep failing without moving on is given up after this many in a row.
constexpr int kMaxFailedReadsInARow = 8;

// One pass over the folder's entries; the error when the folder can't be opened. An entry that
// can't be read is skipped and the walk goes on, so one damaged entry never hides the rest.
template <typename Visit>
std::optional<std::error_code> for_each_entry(const fs::path& folder, Visit visit) {
  std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::error_code(errno, std::generic_category());
  int failed_in_a_row = 0;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno == 0 || ++failed_in_a_row >= kMaxFailedReadsInARow) break;
      continue;
    }
    failed_in_a_row = 0;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto parts = split_name(name);
    if (!parts || !is_valid_utf8(parts->stem)) continue;
    visit(*parts);
  }
  return std::nullopt;
}

// ---- reading a metadata file ----

std::string reader_error_text(const Json::exception& e) {
  // nlohmann prefixes its messages with "[json.exception.kind.N] "; the rest is the useful part.
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

using FieldResult = std::expected<void, std::string>;

FieldResult read_field(const Json& value, std::string_view key, RecordingMeta& meta) {
  auto wrong = [&](std::string_view expected) {
    return std::unexpected("invalid type for `" + std::string(key) + "`: expected " +
                           std::string(expected));
  };
  if (key == "id") {
    if (!value.is_string()) return wrong("a string");
    meta.id = value.get<std::string>();
  } else if (key == "startedAtMs" || key == "bytes") {
    if (!value.is_number_unsigned()) return wrong("an unsigned integer");
    (key == "bytes" ? meta.bytes : meta.started_at_ms) = value.get<std::uint64_t>();
  } else if (key == "seconds") {
    if (!value.is_number()) return wrong("a number");
    meta.seconds = value.get<double>();
  } else if (key == "finished" || key == "systemAudio") {
    if (!value.is_boolean()) return wrong("a boolean");
    (key == "finished" ? meta.finished : meta.system_audio) = value.get<bool>();
  }
  return {};
}

constexpr std::string_view kFieldOrder[] = {"id",       "startedAtMs", "seconds",
                                            "finished", "systemAudio", "bytes"};
constexpr std::size_t kRequiredFields = 5;

std::expected<RecordingMeta, std::string> meta_from_object(const Json& object) {
  RecordingMeta meta;
  for (std::size_t i = 0; i < std::size(kFieldOrder); ++i) {
    const auto key = kFieldOrder[i];
    auto found = object.find(key);
    if (found == object.end()) {
      if (i < kRequiredFields) return std::unexpected("missing field `" + std::string(key) + "`");
      continue;
    }
    if (auto r = read_field(*found, key, meta); !r) return std::unexpected(r.error());
  }
  return meta;
}

std::expected<RecordingMeta, std::string> meta_from_array(const Json& array) {
  if (array.size() != kRequiredFields && array.size() != std::size(kFieldOrder))
    return std::unexpected("invalid length " + std::to_string(array.size()) +
                           ", expected 5 or 6 elements");
  RecordingMeta meta;
  for (std::size_t i = 0; i < array.size(); ++i)
    if (auto r = read_field(array[i], kFieldOrder[i], meta); !r) return std::unexpected(r.error());
  return meta;
}

}  // namespace

bool is_valid_recording_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           c == '-';
  });
}

fs::path mp3_path(const fs::path& folder, std::string_view id) {
  return folder / file_name(id, "mp3");
}

fs::path meta_path(const fs::path& folder, std::string_view id) {
  return folder / file_name(id, "json");
}

std::uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<fs::path, std::string> recordings_dir(const AppHandle& app) {
  auto data_dir = app.app_data_dir();
  if (!data_dir)
    return std::unexpected("No encontramos dónde guardar la grabación: " + data_dir.error());
  fs::path folder = *data_dir / kFolderName;
  if (const int error = make_private_folders(folder))
    return std::unexpected("No pudimos crear la carpeta de grabaciones: " + os_error_text(error));
  return folder;
}

namespace {

std::string meta_json(const RecordingMeta& meta, trelvik::json::Writer::Style style) {
  trelvik::json::Writer w(style);
  w.begin_object()
      .member("id", meta.id)
      .member("startedAtMs", meta.started_at_ms)
      .member("seconds", meta.seconds)
      .member("finished", meta.finished)
      .member("systemAudio", meta.system_audio)
      .end_object();
  return std::move(w).take();
}

}  // namespace

std::string meta_file_json(const RecordingMeta& meta) {
  return meta_json(meta, trelvik::json::Writer::Style::Pretty);
}

std::string meta_compact_json(const RecordingMeta& meta) {
  return meta_json(meta, trelvik::json::Writer::Style::Compact);
}

std::expected<RecordingMeta, std::string> parse_meta(std::string_view text) {
  // The reader would skip a byte-order mark; our files never carry one, so it is refused.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("unexpected byte-order mark"));
  std::set<std::string> seen;
  std::string duplicate;
  // The parser keeps the last of two equal keys without a word, so duplicates of the top
  // object's keys (depth 1) are caught on the way.
  auto on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && duplicate.empty()) {
      auto key = parsed.get<std::string>();
      if (!seen.insert(key).second) duplicate = std::move(key);
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), on_event);
  } catch (const Json::exception& e) {
    return std::unexpected(reader_error_text(e));
  }
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  if (value.is_object()) return meta_from_object(value);
  if (value.is_array()) return meta_from_array(value);
  return std::unexpected(std::string("invalid type: expected an object or an array"));
}

std::expected<void, std::string> write_meta(const fs::path& folder, const RecordingMeta& meta) {
  // Replaced whole through a temporary file: a write cut short (a full disk, a kill) leaves the
  // last complete metadata, so the recording never drops out of the list.
  auto replaced = replace_private_file(meta_path(folder, meta.id),
                                       folder / file_name(meta.id, kTemporaryMetaExtension),
                                       meta_file_json(meta));
  if (!replaced)
    return std::unexpected("No pudimos anotar la grabación: " + os_error_text(replaced.error()));
  return {};
}

std::expected<RecordingMeta, std::string> read_meta(const fs::path& folder, std::string_view id) {
  auto content = read_whole_file(meta_path(folder, id));
  if (!content) return std::unexpected(std::string("Esa grabación ya no está en el equipo."));
  auto meta = parse_meta(*content);
  if (!meta) return std::unexpected("La ficha de la grabación no se pudo leer: " + meta.error());
  std::error_code ec;
  const auto size = fs::file_size(mp3_path(folder, id), ec);
  meta->bytes = ec ? 0 : size;
  return meta;
}

std::expected<void, std::string> discard_files(const AppHandle& app, std::string_view id) {
  if (!is_valid_recording_id(id))
    return std::unexpected(std::string("La grabación solicitada no es válida."));
  auto folder = recordings_dir(app);
  if (!folder) return std::unexpected(folder.error());
  // Both removals are tried; a file already gone is what was asked for.
  const int audio_error = remove_file(mp3_path(*folder, id));
  const int meta_error = remove_file(meta_path(*folder, id));
  if (const int error = audio_error != 0 ? audio_error : meta_error)
    return std::unexpected("No pudimos borrar la grabación: " + os_error_text(error));
  return {};
}

std::vector<std::pair<std::string, std::uint64_t>> collect_recording_times(
    const std::vector<std::pair<std::string, RecordingTimes>>& times) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& [stem, t] : times) {
    if (t.meta_ms)
      out.emplace_back(stem, *t.meta_ms);
    else if (t.file_ms)
      out.emplace_back(stem, *t.file_ms);
  }
  return out;
}

std::vector<std::string> select_expired_recordings(
    const std::vector<std::pair<std::string, std::uint64_t>>& times, std::uint64_t now_ms) {
  std::vector<std::string> expired;
  for (const auto& [stem, time] : times) {
    const std::uint64_t age = time > now_ms ? 0 : now_ms - time;
    if (age > kRecordingMaxAgeMs) expired.push_back(stem);
  }
  return expired;
}

namespace {

// "{id}.json.tmp" of a valid id: a metadata rewrite in progress, or one a crash cut short.
bool is_temporary_meta(const NameParts& parts) {
  constexpr std::string_view kMetaSuffix = ".json";
  return parts.extension == "tmp" && parts.stem.ends_with(kMetaSuffix) &&
         is_valid_recording_id(
             std::string_view(parts.stem).substr(0, parts.stem.size() - kMetaSuffix.size()));
}

// Also removes the temporary metadata files that no writer holds any more.
void delete_expired(const fs::path& folder, std::uint64_t now_ms) {
  std::map<std::string, RecordingTimes> table;
  const auto listing = for_each_entry(folder, [&](const NameParts& parts) {
    if (is_temporary_meta(parts)) {
      remove_abandoned_temporary(folder / file_name(parts.stem, parts.extension));
      return;
    }
    const bool is_meta = parts.extension == "json";
    if (!is_meta && parts.extension != "mp3") return;
    RecordingTimes& times = table[parts.stem];
    if (is_meta) {
      if (auto meta = read_meta(folder, parts.stem)) times.meta_ms = meta->started_at_ms;
    }
    const fs::path path = folder / file_name(parts.stem, parts.extension);
    if (auto modified = modified_ms(path))
      times.file_ms = std::max(times.file_ms.value_or(0), *modified);
  });
  if (listing) return;  // the folder can't be listed: no clean-up this time
  const std::vector<std::pair<std::string, RecordingTimes>> rows(table.begin(), table.end());
  for (const auto& stem : select_expired_recordings(collect_recording_times(rows), now_ms)) {
    remove_quietly(mp3_path(folder, stem));
    remove_quietly(meta_path(folder, stem));
  }
}

}  // namespace

std::expected<std::vector<RecordingMeta>, std::string> pending_list(const AppHandle& app) {
  return pending_list(app, wall_clock_ms());
}

std::expected<std::vector<RecordingMeta>, std::string> pending_list(const AppHandle& app,
                                                                    std::uint64_t now_ms) {
  auto folder = recordings_dir(app);
  if (!folder) return std::unexpected(folder.error());
  delete_expired(*folder, now_ms);

  std::vector<RecordingMeta> pending;
  const auto listing = for_each_entry(*folder, [&](const NameParts& parts) {
    // Only what the commands can act on: an id they accept, stored in the very files it names.
    // A second name for one recording's metadata (a link) then never lists it twice.
    if (parts.extension != "json" || !is_valid_recording_id(parts.stem)) return;
    auto meta = read_meta(*folder, parts.stem);
    if (meta && meta->bytes != 0 && meta->id == parts.stem) pending.push_back(std::move(*meta));
  });
  if (listing)
    return std::unexpected("No pudimos leer las grabaciones guardadas: " + os_error_text(*listing));
  std::stable_sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
    return a.started_at_ms > b.started_at_ms;
  });
  return pending;
}

}  // namespace trelvik::audio
