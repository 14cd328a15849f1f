/*
 * Wraps libpulse's threaded main loop and its context: it starts and frees the loop, connects a
 * context, and waits on the server with a time limit. Every wait goes through wait_until, which
 * sleeps on the loop until a predicate holds or a deadline passes. State and operation callbacks
 * signal the loop to wake those waiters. connect_context and wait_operation build on wait_until
 * and must run with the loop's lock held. The context's deleter keeps the loop alive and takes its
 * lock, so dropping the last copy is serialized with the loop's callbacks.
 */
#include "platform/audio/pulse/pulse_client.h"

#include <pulse/rtclock.h>

namespace trelvik::platform::audio::pulse {

std::string context_error(pa_context* context) {
  // A null context has no error number of its own, so the generic unknown error is reported.
  return pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN);
}

std::expected<std::shared_ptr<ThreadedMainloop>, std::string> ThreadedMainloop::start() {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (loop == nullptr) return std::unexpected(std::string("No se pudo crear el bucle de PulseAudio."));
  pa_threaded_mainloop_set_name(loop, "trelvik-pulse");
  if (pa_threaded_mainloop_start(loop) < 0) {
    // No ThreadedMainloop owns the loop yet, so a loop that failed to start is freed here.
    pa_threaded_mainloop_free(loop);
    return std::unexpected(std::string("No se pudo arrancar el bucle de PulseAudio."));
  }
  return std::shared_ptr<ThreadedMainloop>(new ThreadedMainloop(loop));
}

ThreadedMainloop::~ThreadedMainloop() {
  // The loop's thread is stopped before the loop is freed, so no callback runs on freed memory.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

namespace {
void signal_loop(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}
}  // namespace

bool wait_until(const ThreadedMainloop& loop, std::chrono::milliseconds timeout,
                const std::function<bool()>& done) {
  // Checking first avoids creating a timer when nothing needs waiting.
  if (done()) return true;
  // Whether time is up is judged by this monotonic value, in microseconds: 2000 ms becomes
  // 2,000,000. The timer below only wakes the waiter.
  const pa_usec_t deadline = pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * 1000;
  // A timer on the loop itself wakes this waiter at the deadline even when the server is silent.
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * 1000);
  pa_mainloop_api* api = loop.api();
  pa_time_event* timer = api->time_new(api, &when, signal_loop, loop.get());
  bool ok = true;
  while (!done()) {
    if (pa_rtclock_now() >= deadline) {
      ok = false;
      break;
    }
    // Waiting releases the lock so the loop's thread can run callbacks. Each wake-up rechecks both
    // done and the deadline, so extra signals do no harm.
    pa_threaded_mainloop_wait(loop.get());
  }
  if (timer) api->time_free(timer);
  return ok;
}

bool context_ready(pa_context* context) {
  return context && pa_context_get_state(context) == PA_CONTEXT_READY;
}

namespace {
void context_state_changed(pa_context*, void* userdata) {
  // Signals on every state change, failures included, so waiters also notice a server that went
  // away.
  static_cast<ThreadedMainloop*>(userdata)->signal();
}

bool context_settled(pa_context* context) {
  const auto state = pa_context_get_state(context);
  // Ready, failed and terminated all end the wait; the connecting states keep waiting.
  return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}
}  // namespace

std::expected<ContextPtr, std::string> connect_context(const MainloopPtr& loop,
                                                       std::string_view client_name,
                                                       const std::optional<std::string>& server) {
  pa_context* raw = pa_context_new(loop->api(), std::string(client_name).c_str());
  if (raw == nullptr) return std::unexpected(std::string("No se pudo crear la conexión con PulseAudio."));
  // The deleter keeps the loop alive and takes its (recursive) lock, wherever the last copy dies.
  ContextPtr context(raw, [loop](pa_context* c) {
    MainloopLock lock(*loop);
    // The callback is cleared first, so disconnecting does not call back into a context that is
    // being freed.
    pa_context_set_state_callback(c, nullptr, nullptr);
    pa_context_disconnect(c);
    pa_context_unref(c);
  });
  pa_context_set_state_callback(raw, context_state_changed, loop.get());
  // An empty server string counts as no address, which lets libpulse look up the default server.
  const char* address = server && !server->empty() ? server->c_str() : nullptr;
  // With this flag no server is spawned when none runs, so the connect fails instead.
  if (pa_context_connect(raw, address, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(context_error(raw));
  if (!wait_until(*loop, kServerWait, [&] { return context_settled(raw); }))
    return std::unexpected(std::string("El servidor de sonido no respondió a tiempo."));
  // Settled without being ready means failed or terminated; the context's error number tells why.
  if (!context_ready(raw)) return std::unexpected(context_error(raw));
  return context;
}

std::expected<void, std::string> wait_operation(const ThreadedMainloop& loop, pa_context* context,
                                                pa_operation* operation) {
  if (operation == nullptr) return std::unexpected(context_error(context));
  const bool finished = wait_until(loop, kServerWait, [&] {
    // The wait also stops when the context dies, because a running operation would otherwise hold
    // it until the timeout.
    return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || !context_ready(context);
  });
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  // An unfinished operation is cancelled so that its callback does not run after the caller's data
  // is gone.
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (done) return {};
  // The wait timed out; otherwise the operation failed or the context died, and the context's
  // error explains which.
  if (!finished) return std::unexpected(std::string("El servidor de sonido no respondió a tiempo."));
  return std::unexpected(context_error(context));
}

}  // namespace trelvik::platform::audio::pulse
