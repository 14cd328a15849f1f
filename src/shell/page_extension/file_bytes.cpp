#include "shell/page_extension/file_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/failure_causes.h"

namespace trelvik::shell::handover {

namespace {

constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;

// A large block fresh from the allocator has no pages yet, and faulting them in 4 KiB at a time
// cost far more than the read itself here (about 170 ms for 50 MiB in this virtual machine, whose
// page faults are dear, against 15 ms for huge pages populated in one call). Both calls are
// hints that keep the block's contents: where the kernel declines, the read faults the pages in
// as before. Memory the host has to back afresh still costs its own time (up to some 80 ms for
// 50 MiB here), which no hint avoids.
void prepare_for_writing(std::span<std::uint8_t> block) {
  const auto begin = reinterpret_cast<std::uintptr_t>(block.data());
  const auto end = begin + block.size();
  const auto first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const auto last = end & ~(kHugePage - 1);
  if (last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace

std::expected<void, std::string> read_file_into(int fd, std::span<std::uint8_t> into) {
  prepare_for_writing(into);
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::read(fd, into.data() + done, into.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      return std::unexpected("No pudimos leer el archivo: " +
                             std::string(util::reported_system_error_cause(code)) + " (os error " +
                             std::to_string(code) + ")");
    }
    if (n == 0)
      return std::unexpected("No pudimos leer el archivo: terminó tras " + std::to_string(done) +
                             " de " + std::to_string(into.size()) + " bytes.");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace trelvik::shell::handover
