#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gio/gio.h>

namespace trelvik::shell {

// Largest piece a reply body is handed to WebKit in. WebKit forwards every piece it reads to the
// web process as one message, and its Unix transport moves any message larger than a 4 KiB page
// through a freshly created and mapped shared-memory file; below that the bytes travel inline,
// which measured about twice as fast for a 50 MiB reply. The margin leaves room for the message
// header.
inline constexpr std::size_t kBodyPieceBytes = 3840;

// A stream over `body` that owns it (no copy) and returns at most `max_read` bytes per read, so
// each piece WebKit forwards stays inline. Reads complete without blocking; asynchronous reads
// finish on the next main-loop iteration like any GIO stream's. The caller owns the reference.
GInputStream* body_stream_new(std::vector<std::uint8_t> body,
                              std::size_t max_read = kBodyPieceBytes);

}  // namespace trelvik::shell
