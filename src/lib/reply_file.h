#pragma once

#include <unistd.h>

#include <utility>

namespace trelvik::lib {

// An open file whose bytes, from its current position to its end, are a raw reply. The shell
// streams them to the page straight from the file, so a recording of tens of megabytes is never
// held in memory whole. Owns the descriptor.
class ReplyFile {
 public:
  explicit ReplyFile(int fd) noexcept : fd_(fd) {}
  ReplyFile(ReplyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReplyFile& operator=(ReplyFile&& other) noexcept {
    if (this != &other) {
      close_fd();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;
  ~ReplyFile() { close_fd(); }

  int fd() const noexcept { return fd_; }

 private:
  void close_fd() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

}  // namespace trelvik::lib
