#include "shell/body_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace trelvik::shell {

namespace {

// Where a body stream's bytes come from.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Copies up to `count` bytes into `buffer`: how many, 0 at the end, or -1 with `error` set.
  virtual gssize read(std::uint8_t* buffer, std::size_t count, GError** error) = 0;
};

class MemorySource final : public BodySource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> body) : body_(std::move(body)) {}

  gssize read(std::uint8_t* buffer, std::size_t count, GError**) override {
    const std::size_t n = std::min(count, body_.size() - position_);
    if (n > 0) std::memcpy(buffer, body_.data() + position_, n);
    position_ += n;
    return static_cast<gssize>(n);
  }

 private:
  std::vector<std::uint8_t> body_;
  std::size_t position_ = 0;
};

class FileSource final : public BodySource {
 public:
  explicit FileSource(lib::ReplyFile file) : file_(std::move(file)) {}

  gssize read(std::uint8_t* buffer, std::size_t count, GError** error) override {
    if (begin_ == end_ && !refill(error)) return -1;
    const std::size_t n = std::min(count, end_ - begin_);
    if (n > 0) std::memcpy(buffer, block_.data() + begin_, n);
    begin_ += n;
    return static_cast<gssize>(n);
  }

 private:
  // The next block of the file; at its end the block stays empty.
  bool refill(GError** error) {
    if (block_.empty()) block_.resize(kFileBlockBytes);
    for (;;) {
      const ssize_t n = ::read(file_.fd(), block_.data(), block_.size());
      if (n >= 0) {
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
      }
      if (errno == EINTR) continue;
      const int code = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "%s", g_strerror(code));
      return false;
    }
  }

  lib::ReplyFile file_;
  std::vector<std::uint8_t> block_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

struct BodyStream {
  GInputStream parent;
  BodySource* source;  // owned; freed in finalize
  std::size_t max_read;
};

struct BodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BodyStream, body_stream, G_TYPE_INPUT_STREAM)

BodyStream* as_body(GInputStream* stream) { return reinterpret_cast<BodyStream*>(stream); }

gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  BodyStream* self = as_body(stream);
  const std::size_t n = std::min(static_cast<std::size_t>(count), self->max_read);
  return self->source->read(static_cast<std::uint8_t*>(buffer), n, error);
}

// Skips by reading: the pieces are small and a skip is rare (WebKit never asks for one).
gssize skip_bytes(GInputStream* stream, gsize count, GCancellable*, GError** error) {
  BodyStream* self = as_body(stream);
  std::uint8_t scratch[kBodyPieceBytes];
  gsize skipped = 0;
  while (skipped < count) {
    const gssize n = self->source->read(scratch, std::min(sizeof scratch, count - skipped), error);
    if (n < 0) return skipped > 0 ? static_cast<gssize>(skipped) : -1;
    if (n == 0) break;
    skipped += static_cast<gsize>(n);
  }
  return static_cast<gssize>(skipped);
}

// The read is done at once; GTask still delivers the result on a later iteration of the
// caller's main context, never inside this call.
void read_piece_async(GInputStream* stream, void* buffer, gsize count, int priority,
                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  if (!g_task_return_error_if_cancelled(task)) {
    GError* error = nullptr;
    const gssize n = read_piece(stream, buffer, count, cancellable, &error);
    if (n < 0) g_task_return_error(task, error);
    else g_task_return_int(task, n);
  }
  g_object_unref(task);
}

gssize read_piece_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void body_stream_finalize(GObject* object) {
  std::unique_ptr<BodySource> owned(as_body(G_INPUT_STREAM(object))->source);
  G_OBJECT_CLASS(body_stream_parent_class)->finalize(object);
}

void body_stream_class_init(BodyStreamClass* klass) {
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = read_piece;
  stream->skip = skip_bytes;
  stream->read_async = read_piece_async;
  stream->read_finish = read_piece_finish;
  G_OBJECT_CLASS(klass)->finalize = body_stream_finalize;
}

void body_stream_init(BodyStream* self) {
  self->source = nullptr;
  self->max_read = kBodyPieceBytes;
}

GInputStream* stream_over(std::unique_ptr<BodySource> source, std::size_t max_read) {
  auto* self = static_cast<BodyStream*>(g_object_new(body_stream_get_type(), nullptr));
  self->source = source.release();
  self->max_read = std::max<std::size_t>(max_read, 1);
  return G_INPUT_STREAM(self);
}

}  // namespace

GInputStream* body_stream_new(std::vector<std::uint8_t> body, std::size_t max_read) {
  return stream_over(std::make_unique<MemorySource>(std::move(body)), max_read);
}

GInputStream* file_body_stream_new(lib::ReplyFile file, std::size_t max_read) {
  return stream_over(std::make_unique<FileSource>(std::move(file)), max_read);
}

}  // namespace trelvik::shell
