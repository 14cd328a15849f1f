#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gio/gio.h>

#include "lib/reply_file.h"

namespace trelvik::shell {

// Largest piece a reply body is handed to WebKit in. WebKit forwards every piece it reads to the
// web process as one message, and its Unix transport moves any message larger than a 4 KiB page
// through a freshly created and mapped shared-memory file; below that the bytes travel inline,
// which measured about twice as fast for a 50 MiB reply. The margin leaves room for the message
// header.
inline constexpr std::size_t kBodyPieceBytes = 3840;

// How much of a file body is read from the file at once; its pieces are then handed out of this
// block, so a 50 MiB reply costs some two hundred reads instead of thirteen thousand.
inline constexpr std::size_t kFileBlockBytes = 256 * 1024;

// A stream over `body` that owns it (no copy) and returns at most `max_read` bytes per read, so
// each piece WebKit forwards stays inline. Reads complete without blocking; asynchronous reads
// finish on the next main-loop iteration like any GIO stream's. The caller owns the reference.
GInputStream* body_stream_new(std::vector<std::uint8_t> body,
                              std::size_t max_read = kBodyPieceBytes);

// The same over an open file, from its current position to its end: only one block of the file
// is in memory at a time. Asynchronous reads that need the next block read it on GIO's worker
// threads, the pieces out of a block are served at once. A failed read fails the stream with the
// system's error, and so does an end before the reply's `size` (the file was cut short).
GInputStream* file_body_stream_new(lib::ReplyFile file, std::size_t max_read = kBodyPieceBytes);

}  // namespace trelvik::shell
