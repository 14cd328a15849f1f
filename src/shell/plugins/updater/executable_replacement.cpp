/*
 * Finds the running program's file through /proc/self/exe and puts new contents in its place by
 * writing a hidden file beside it and renaming that over it. The first lookup is kept in a
 * function-local static, so later callers get the path as it was at launch. replace_executable
 * writes, sets permissions, flushes, closes and renames strictly in that order, and a local guard
 * unlinks the temporary file on every return taken before the rename succeeds.
 */
#include "shell/plugins/updater/executable_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/failure_causes.h"
#include "util/unique_fd.h"

namespace trelvik::shell::plugins {
namespace {

// Reads errno, so it has to be called right after the failing call; the error value is built
// before the cleanup guard's unlink runs and can change errno.
std::string failed(const char* step) {
  return std::string("No pudimos instalar la actualización (") + step + "): " +
         std::string(util::reported_system_error_cause(errno));
}

using Fd = util::UniqueFd;

bool write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure so the loop cannot spin; a partial write moves the
    // span forward and tries again.
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::unexpected("No encontramos el programa en ejecución: " +
                           std::string(util::reported_system_error_cause(error.value())));
  return path;
}

std::expected<std::filesystem::path, std::string> launch_executable_path() {
  // Set once, on the first call; an error from that first call is kept and returned from then on
  // too.
  static const auto first = current_executable_path();
  return first;
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> contents) {
  struct stat original {};
  if (::stat(target.c_str(), &original) != 0) return std::unexpected(failed("programa actual"));
  auto folder = target.parent_path();
  // The same folder keeps the rename on one filesystem; mkstemp fills in the XXXXXX, so /opt/x/app
  // becomes something like /opt/x/.app.update-a1B2c3.
  std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  Fd file(::mkstemp(temp.data()));
  if (file.get() < 0) return std::unexpected(failed("archivo temporal"));
  struct RemoveUnlessKept {
    std::string path;
    bool keep = false;
    ~RemoveUnlessKept() {
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{temp};

  if (!write_all(file.get(), contents)) return std::unexpected(failed("escritura"));
  // Masking with 07777 copies the permission bits, including setuid, setgid and sticky, but not
  // the file type bits.
  if (::fchmod(file.get(), original.st_mode & 07777) != 0) return std::unexpected(failed("permisos"));
  if (::fsync(file.get()) != 0) return std::unexpected(failed("sincronización"));
  // release() hands the descriptor over so UniqueFd does not close it again, and a failed close is
  // still reported.
  if (::close(file.release()) != 0) return std::unexpected(failed("cierre"));
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(failed("sustitución"));
  // The temporary name is gone after the rename, so the guard must not unlink anything.
  cleanup.keep = true;
  // The rename itself must reach the disk too.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is ignored: the target has already been replaced.
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace trelvik::shell::plugins
