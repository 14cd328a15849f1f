/*
 * Tests read_file_into, which fills a caller's buffer with exactly that many bytes read from a
 * descriptor's current position. A short file and a read error each fail with a Spanish message
 * that names the cause.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "shell/page_extension/file_bytes.h"
#include "support/temp_file.h"

namespace trelvik::shell::handover {
namespace {

using testing::TempFile;

// A patterned buffer from the test support helper, so a byte in the wrong place shows up in the
// comparison.
std::vector<std::uint8_t> counting(std::size_t size) { return testing::counting_bytes(size, 3); }

TEST(ReadFileInto, FillsTheBlockFromTheCurrentPosition) {
  const auto bytes = counting(3 * 1024 * 1024 + 17);
  TempFile file(bytes);
  ::lseek(file.fd, 5, SEEK_SET);
  std::vector<std::uint8_t> into(bytes.size() - 105);
  auto read = read_file_into(file.fd, into);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(std::memcmp(into.data(), bytes.data() + 5, into.size()), 0);
  std::vector<std::uint8_t> nothing;
  // An empty buffer needs no bytes and succeeds.
  EXPECT_TRUE(read_file_into(file.fd, nothing).has_value());
}

TEST(ReadFileInto, Failures) {
  TempFile short_file(counting(1000));
  const int directory = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct Case {
    const char* name;
    int fd;
    std::size_t size;
    std::string text;
  } cases[] = {
      {"file shorter than said", short_file.fd, 1500,
       "No pudimos leer el archivo: terminó tras 1000 de 1500 bytes."},
      {"read error", directory, 10, "No pudimos leer el archivo: Es un directorio (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> into(c.size);
    auto read = read_file_into(c.fd, into);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.text);
  }
  ::close(directory);
}

}  // namespace
}  // namespace trelvik::shell::handover
