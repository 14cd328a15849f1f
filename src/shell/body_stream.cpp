#include "shell/body_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "shell/page_extension/glib_owned.h"

namespace trelvik::shell {

namespace {

// Where a body stream's bytes come from.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Copies up to `count` bytes into `buffer`: how many, 0 at the end, or -1 with `error` set.
  virtual gssize read(std::uint8_t* buffer, std::size_t count, GError** error) = 0;
  // Whether the next read waits for the disk (and so belongs off the main thread).
  virtual bool next_read_waits() const { return false; }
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

  bool next_read_waits() const override { return begin_ == end_ && !ended_; }

 private:
  // The next block of the file; at its end the block stays empty. An end before the size the
  // reply was made with means the file was cut short meanwhile: that fails the stream.
  bool refill(GError** error) {
    if (ended_) return end_of_file(error);
    if (block_.empty()) block_.resize(kFileBlockBytes);
    for (;;) {
      const ssize_t n = ::read(file_.fd(), block_.data(), block_.size());
      if (n > 0) {
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
        sent_ += static_cast<std::uint64_t>(n);
        return true;
      }
      if (n == 0) {
        ended_ = true;
        return end_of_file(error);
      }
      if (errno == EINTR) continue;
      const int code = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "%s", g_strerror(code));
      return false;
    }
  }

  bool end_of_file(GError** error) {
    begin_ = end_ = 0;
    if (sent_ >= file_.size()) return true;
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT,
                "the file ended after %" G_GUINT64_FORMAT " of %" G_GUINT64_FORMAT " bytes",
                static_cast<guint64>(sent_), static_cast<guint64>(file_.size()));
    return false;
  }

  lib::ReplyFile file_;
  std::vector<std::uint8_t> block_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t sent_ = 0;
  bool ended_ = false;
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

// Where the bytes wait in memory the read is done at once; GTask still delivers the result on a
// later iteration of the caller's main context, never inside this call. A read that waits for
// the disk runs on GIO's worker threads, so a slow disk never stalls the window (a stream has
// one pending read at a time, so the source is never read from two threads at once).
struct PendingRead {
  void* buffer;
  gsize count;
};

void read_in_thread(GTask* task, gpointer stream, gpointer data, GCancellable* cancellable) {
  const auto* pending = static_cast<const PendingRead*>(data);
  GError* error = nullptr;
  const gssize n = read_piece(G_INPUT_STREAM(stream), pending->buffer, pending->count,
                              cancellable, &error);
  if (n < 0) g_task_return_error(task, error);
  else g_task_return_int(task, n);
}

void read_piece_async(GInputStream* stream, void* buffer, gsize count, int priority,
                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  if (!g_task_return_error_if_cancelled(task)) {
    if (as_body(stream)->source->next_read_waits()) {
      g_task_set_task_data(task,
                           handover::give_to_glib(std::make_unique<PendingRead>(buffer, count)),
                           handover::free_from_glib<PendingRead>);
      g_task_run_in_thread(task, read_in_thread);
    } else {
      GError* error = nullptr;
      const gssize n = read_piece(stream, buffer, count, cancellable, &error);
      if (n < 0) g_task_return_error(task, error);
      else g_task_return_int(task, n);
    }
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
