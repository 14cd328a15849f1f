#include "shell/body_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace trelvik::shell {

namespace {

struct BodyStream {
  GInputStream parent;
  std::vector<std::uint8_t>* body;  // owned; freed in finalize
  std::size_t position;
  std::size_t max_read;
};

struct BodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BodyStream, body_stream, G_TYPE_INPUT_STREAM)

BodyStream* as_body(GInputStream* stream) { return reinterpret_cast<BodyStream*>(stream); }

gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  BodyStream* self = as_body(stream);
  const std::size_t left = self->body->size() - self->position;
  const std::size_t n = std::min({static_cast<std::size_t>(count), self->max_read, left});
  if (n > 0) std::memcpy(buffer, self->body->data() + self->position, n);
  self->position += n;
  return static_cast<gssize>(n);
}

gssize skip_bytes(GInputStream* stream, gsize count, GCancellable*, GError**) {
  BodyStream* self = as_body(stream);
  const std::size_t n = std::min(static_cast<std::size_t>(count), self->body->size() - self->position);
  self->position += n;
  return static_cast<gssize>(n);
}

// The bytes are in memory, so the read is done at once; GTask still delivers the result on a
// later iteration of the caller's main context, never inside this call.
void read_piece_async(GInputStream* stream, void* buffer, gsize count, int priority,
                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  if (!g_task_return_error_if_cancelled(task))
    g_task_return_int(task, read_piece(stream, buffer, count, cancellable, nullptr));
  g_object_unref(task);
}

gssize read_piece_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void body_stream_finalize(GObject* object) {
  std::unique_ptr<std::vector<std::uint8_t>> owned(as_body(G_INPUT_STREAM(object))->body);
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
  self->body = nullptr;
  self->position = 0;
  self->max_read = kBodyPieceBytes;
}

}  // namespace

GInputStream* body_stream_new(std::vector<std::uint8_t> body, std::size_t max_read) {
  auto* self = static_cast<BodyStream*>(g_object_new(body_stream_get_type(), nullptr));
  self->body = std::make_unique<std::vector<std::uint8_t>>(std::move(body)).release();
  self->max_read = std::max<std::size_t>(max_read, 1);
  return G_INPUT_STREAM(self);
}

}  // namespace trelvik::shell
