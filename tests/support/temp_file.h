#pragma once

// Small files for the tests that hand descriptors around.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace trelvik::testing {

// A temporary file holding `bytes`, unlinked at once and open for reading from its start;
// closed with the object.
struct TempFile {
  int fd = -1;
  explicit TempFile(std::span<const std::uint8_t> bytes) {
    char path[] = "/tmp/trelvik-test-file-XXXXXX";
    fd = ::mkstemp(path);
    ::unlink(path);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
  }
  ~TempFile() { ::close(fd); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

// `size` bytes counting up from `first` (wrapping), so that a misplaced piece shows.
inline std::vector<std::uint8_t> counting_bytes(std::size_t size, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

}  // namespace trelvik::testing
