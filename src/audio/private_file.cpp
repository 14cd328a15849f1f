#include "audio/private_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace trelvik::audio {
namespace {

constexpr mode_t kPrivateMode = 0600;
// A listing that removes the temporary file between our open and our rename costs one more
// attempt; two listings in a row hitting that window are already unlikely.
constexpr int kReplaceAttempts = 3;

// The open descriptor still names `path`: a listing did not remove the file in the meantime.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::expected<void, int> write_all(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes `content` to a locked `temporary` and closes it. nullopt when a listing removed the
// file before we held it (try again); else success or the errno, with `temporary` removed.
std::optional<std::expected<void, int>> write_temporary(const std::filesystem::path& temporary,
                                                        std::string_view content) {
  auto fd = create_private_file(temporary);
  if (!fd) return std::unexpected(fd.error());
  if (::flock(*fd, LOCK_EX) != 0 || !still_named(*fd, temporary)) {
    ::close(*fd);
    return std::nullopt;
  }
  auto written = write_all(*fd, content);
  if (written && ::fsync(*fd) != 0) written = std::unexpected(errno);
  // Some file systems report a failed write only when the file is closed.
  if (::close(*fd) != 0 && written) written = std::unexpected(errno);
  if (!written) (void)::unlink(temporary.c_str());
  return written;
}

}  // namespace

std::expected<int, int> create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateMode);
  if (fd < 0) return std::unexpected(errno);
  // The umask may have taken bits off, and a file that existed keeps its old mode on open.
  if (::fchmod(fd, kPrivateMode) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

std::expected<void, int> replace_private_file(const std::filesystem::path& target,
                                              const std::filesystem::path& temporary,
                                              std::string_view content) {
  int error = EAGAIN;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    auto written = write_temporary(temporary, content);
    if (!written) continue;
    if (!*written) return std::unexpected(written->error());
    if (::rename(temporary.c_str(), target.c_str()) == 0) return {};
    error = errno;
    if (error != ENOENT) {
      (void)::unlink(temporary.c_str());
      return std::unexpected(error);
    }
  }
  return std::unexpected(error);
}

void remove_abandoned_temporary(const std::filesystem::path& temporary) {
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  // A writer holds its lock from before the first byte until the file is complete.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, temporary))
    (void)::unlink(temporary.c_str());
  ::close(fd);
}

}  // namespace trelvik::audio
