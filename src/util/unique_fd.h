/*
 * A move-only owner of one file descriptor; declaring the move constructor removes copying. It
 * closes the descriptor on destruction or reassignment.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace trelvik::util {

// Owns one file descriptor and closes it; -1 holds none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The self-move check keeps the descriptor from being closed while still held.
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Hands ownership back, and the caller must close the descriptor.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace trelvik::util
