#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

namespace trelvik::lib {

// An open file whose bytes, from its current position to its end, are a raw reply. The shell
// streams them to the page straight from the file, so a recording of tens of megabytes is never
// held in memory whole. Owns the descriptor.
//
// `size` is what the file held from that position when the reply was made: the page gets at
// least that many bytes or a failure, so a file cut short after the command answered never
// arrives truncated as if whole (a file that grew meanwhile is sent to its new end).
// `failure_text` is what the call answers when the bytes cannot be delivered whole after the
// command answered (a failed read, a file cut short, a page that could not take it); empty
// leaves the transport's own text.
class ReplyFile {
 public:
  explicit ReplyFile(int fd, std::uint64_t size = 0, std::string failure_text = {}) noexcept
      : fd_(fd), size_(size), failure_text_(std::move(failure_text)) {}
  ReplyFile(ReplyFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        size_(other.size_),
        failure_text_(std::move(other.failure_text_)) {}
  ReplyFile& operator=(ReplyFile&& other) noexcept {
    if (this != &other) {
      close_fd();
      fd_ = std::exchange(other.fd_, -1);
      size_ = other.size_;
      failure_text_ = std::move(other.failure_text_);
    }
    return *this;
  }
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;
  ~ReplyFile() { close_fd(); }

  int fd() const noexcept { return fd_; }
  // Hands the descriptor over; this reply then owns none.
  int release() noexcept { return std::exchange(fd_, -1); }
  std::uint64_t size() const noexcept { return size_; }
  const std::string& failure_text() const noexcept { return failure_text_; }

 private:
  void close_fd() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
  std::uint64_t size_;
  std::string failure_text_;
};

}  // namespace trelvik::lib
