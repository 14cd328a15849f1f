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
// attempt, and so does a file left at the temporary name; two of those in a row are already
// unlikely.
constexpr int kReplaceAttempts = 3;

// The open descriptor still names `path`: a listing did not remove the file in the meantime.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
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

// What sits at a temporary file's name when a new one is to be created there. Writers of ours
// only ever make regular files, so anything else (a link, a pipe, a device) is in the way and
// goes; unlinking a link leaves its target as it was. A regular file goes once no writer holds
// it. A folder stays, and the write then fails.
void make_way_for_temporary(const std::filesystem::path& temporary) {
  struct stat st {};
  if (::lstat(temporary.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) return remove_abandoned_temporary(temporary);
  if (!S_ISDIR(st.st_mode)) (void)::unlink(temporary.c_str());
}

// Writes `content` to a locked `temporary` and closes it. nullopt when it should be tried again
// (a listing removed the file before we held it, or a left-over file was in the way), with the
// errno that stands for it in `retry_error`; else success or the errno, with `temporary` removed.
std::optional<std::expected<void, int>> write_temporary(const std::filesystem::path& temporary,
                                                        std::string_view content,
                                                        int& retry_error) {
  auto fd = create_private_file(temporary);
  if (!fd && fd.error() == EEXIST) {
    retry_error = EEXIST;
    make_way_for_temporary(temporary);
    return std::nullopt;
  }
  if (!fd) return std::unexpected(fd.error());
  if (::flock(*fd, LOCK_EX) != 0 || !still_named(*fd, temporary)) {
    retry_error = EAGAIN;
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
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
  if (fd < 0) return std::unexpected(errno);
  // The umask may have taken bits off the mode asked for.
  if (::fchmod(fd, kPrivateMode) != 0) {
    const int error = errno;
    ::close(fd);
    (void)::unlink(path.c_str());
    return std::unexpected(error);
  }
  return fd;
}

std::expected<void, int> replace_private_file(const std::filesystem::path& target,
                                              const std::filesystem::path& temporary,
                                              std::string_view content) {
  int error = EAGAIN;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    auto written = write_temporary(temporary, content, error);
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
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
  const int fd =
      ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat st {};
  // A writer holds its lock from before the first byte until the file is complete.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      still_named(fd, temporary))
    (void)::unlink(temporary.c_str());
  ::close(fd);
}

}  // namespace trelvik::audio
