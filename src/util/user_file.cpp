#include "util/user_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "util/session_umask.h"
#include "util/unique_fd.h"

namespace trelvik::util {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::error_code> failure(int error_number) {
  return std::unexpected(std::error_code(error_number, std::generic_category()));
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// A list kept elsewhere (a dotfiles folder) and linked here is written where it lives: the
// rename would otherwise put a plain file in place of the link.
fs::path through_links(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  auto target = fs::weakly_canonical(path, ec);
  return ec ? path : target;
}

// The temporary file beside the target, removed unless it was renamed into place (or never made).
struct Temporary {
  std::string path;
  bool remove = true;
  ~Temporary() {
    if (remove) ::unlink(path.c_str());
  }
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool copy_all(int from, int to) {
  for (;;) {
    const ssize_t n = ::sendfile(to, from, nullptr, 1 << 30);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
  }
}

// Writes the file through `fill` (false with errno set on failure) and renames it into place.
template <typename Fill>
std::expected<void, std::error_code> replace_user_file(const fs::path& target, ReplacedMode replaced,
                                                       Fill fill) {
  const fs::path place = through_links(target);
  struct stat existing {};
  const bool replaces = replaced == ReplacedMode::Kept && ::stat(place.c_str(), &existing) == 0 &&
                        S_ISREG(existing.st_mode);
  const mode_t mode = replaces ? (existing.st_mode & 07777) : session_file_mode();
  const fs::path folder = place.parent_path().empty() ? fs::path(".") : place.parent_path();
  Temporary temporary{(folder / ("." + place.filename().string() + ".XXXXXX")).string()};
  UniqueFd file(::mkostemp(temporary.path.data(), O_CLOEXEC));
  if (file.get() < 0) {
    temporary.remove = false;  // nothing was made under that name
    return std::unexpected(last_error());
  }
  if (!fill(file.get()) || ::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0)
    return std::unexpected(last_error());
  if (::close(file.release()) != 0) return std::unexpected(last_error());
  if (::rename(temporary.path.c_str(), place.c_str()) != 0) return std::unexpected(last_error());
  temporary.remove = false;
  // The rename itself must reach the disk too.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace

std::expected<void, std::error_code> make_user_folders(const fs::path& folder, const fs::path& base) {
  // The missing folders, innermost first.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const auto relative = it->lexically_relative(base);
    const bool below_base = !relative.empty() && relative != "." && *relative.begin() != "..";
    const mode_t mode = below_base ? session_folder_mode() : 0700;
    if (::mkdir(it->c_str(), mode) != 0) {
      if (errno == EEXIST && fs::is_directory(*it, ec)) continue;  // made meanwhile by another
      return std::unexpected(last_error());
    }
    // The program's own umask took bits off the mode: give the folder exactly its mode.
    if (::chmod(it->c_str(), mode) != 0) return std::unexpected(last_error());
  }
  return {};
}

std::expected<void, std::error_code> write_user_file(const fs::path& target, std::string_view content,
                                                     ReplacedMode replaced) {
  return replace_user_file(target, replaced, [content](int fd) { return write_all(fd, content); });
}

std::expected<void, std::error_code> copy_to_user_file(const fs::path& source, const fs::path& target) {
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) return std::unexpected(last_error());
  struct stat source_info {}, target_info {};
  if (::fstat(from.get(), &source_info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(source_info.st_mode)) return failure(EINVAL);
  if (::stat(target.c_str(), &target_info) == 0 && target_info.st_dev == source_info.st_dev &&
      target_info.st_ino == source_info.st_ino)
    return failure(EEXIST);
  return replace_user_file(target, ReplacedMode::Kept,
                           [&from](int fd) { return copy_all(from.get(), fd); });
}

}  // namespace trelvik::util
