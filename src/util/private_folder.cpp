/*
 * Creates or checks a folder that only the current user may reach, and strips group and others'
 * access from the user's entries below a root. make_private_folder first creates the path and its
 * missing parents at 0700. It then opens the folder without following a link, and makes the
 * ownership check and the mode change through that one descriptor. Failures become Spanish
 * sentences ending in a cause from failure_causes. make_private_below walks a tree recursively
 * with lstat, skipping links.
 */
#include "util/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/failure_causes.h"
#include "util/unique_fd.h"

namespace trelvik::util {
namespace {

// Read, write and execute bits for group and others.
constexpr mode_t kOthersAccess = 077;

// Reads errno before any string is built, so it must be called right after the failing call.
// Example: "No pudimos crear la carpeta /x: Permiso denegado".
std::string failure(const char* what, const std::filesystem::path& folder) {
  const int code = errno;
  return std::string(what) + " " + folder.string() + ": " +
         std::string(reported_system_error_cause(code));
}

// mkdir -p with 0700 for every folder it makes; existing ones are left as they are.
bool make_folder_and_parents(const std::filesystem::path& folder) {
  // EEXIST counts as success even when the path is not a folder; the later open with O_DIRECTORY
  // turns that case into ENOTDIR.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
  // Parents are made only when the failure is ENOENT. Recursion stops at a root, whose parent is
  // itself.
  if (errno != ENOENT || !folder.has_relative_path() || folder.parent_path() == folder) return false;
  if (!make_folder_and_parents(folder.parent_path())) return false;
  // The second attempt also accepts EEXIST, which covers a folder made by someone else between the
  // two calls.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Only touches entries owned by this user that carry some group or others bit. The owner and
// special bits are kept: 0775 becomes 0700, and 04755 becomes 04700.
void tighten_entry(const std::filesystem::path& path, const struct stat& info) {
  if (info.st_uid != ::getuid() || (info.st_mode & kOthersAccess) == 0) return;
  ::chmod(path.c_str(), info.st_mode & 07777 & ~kOthersAccess);
}

}  // namespace

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  if (!make_folder_and_parents(folder)) return std::unexpected(failure("No pudimos crear la carpeta", folder));
  // Opened without following a link, so that the checks and the change apply to one folder.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // ELOOP comes from O_NOFOLLOW meeting a link, and ENOTDIR from a path that is not a folder. Both
  // are refused with the same text as a folder of another user.
  if (fd.get() < 0 && (errno == ELOOP || errno == ENOTDIR))
    return std::unexpected("La carpeta " + folder.string() + " no es de este usuario.");
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
    return std::unexpected(failure("No pudimos abrir la carpeta", folder));
  if (info.st_uid != ::getuid()) return std::unexpected("La carpeta " + folder.string() + " no es de este usuario.");
  // Sets exactly 0700, and only when a group or others bit is present. A folder at 0500 is left as
  // it is.
  if ((info.st_mode & kOthersAccess) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return std::unexpected(failure("No pudimos cambiar los permisos de la carpeta", folder));
  return {};
}

void make_private_below(const std::filesystem::path& root) {
  std::error_code error;
  // An unreadable root or a failed step ends the loop quietly, since the error is kept only to
  // stop iteration.
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    struct stat info {};
    // lstat is used so that links are neither followed nor changed.
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    tighten_entry(it->path(), info);
    // Descends after tightening, so the folder loses its open bits before its contents are
    // visited.
    if (S_ISDIR(info.st_mode)) make_private_below(it->path());
  }
}

}  // namespace trelvik::util
