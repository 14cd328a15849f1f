#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trelvik::platform::audio::pulse {

// Every wait on the server ends after this long at the latest, so a hung or vanished server
// becomes an error text instead of a hang.
inline constexpr std::chrono::milliseconds kServerWait{2000};

// The text of the context's last error ("Connection refused", "No such entity"...).
std::string context_error(pa_context* context);

// A started pa_threaded_mainloop; stopped and freed on destruction (never destroy it from its
// own thread).
class ThreadedMainloop {
 public:
  static std::expected<std::shared_ptr<ThreadedMainloop>, std::string> start();
  ~ThreadedMainloop();
  ThreadedMainloop(const ThreadedMainloop&) = delete;
  ThreadedMainloop& operator=(const ThreadedMainloop&) = delete;

  pa_threaded_mainloop* get() const { return loop_; }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }
  // Wakes every thread waiting in wait_until.
  void signal() const { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  explicit ThreadedMainloop(pa_threaded_mainloop* loop) : loop_(loop) {}
  pa_threaded_mainloop* loop_;
};

using MainloopPtr = std::shared_ptr<ThreadedMainloop>;

// Holds the main loop's lock for its lifetime. Every libpulse call outside the loop's own
// callbacks happens under it.
class MainloopLock {
 public:
  explicit MainloopLock(const ThreadedMainloop& loop) : loop_(loop.get()) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// With the lock held: waits until `done()` holds or `timeout` has passed (false then). Callbacks
// that change what `done` looks at must call ThreadedMainloop::signal().
bool wait_until(const ThreadedMainloop& loop, std::chrono::milliseconds timeout,
                const std::function<bool()>& done);

// A connected context. Destroying the last copy disconnects it under the loop's lock.
using ContextPtr = std::shared_ptr<pa_context>;

// With the lock held: connects a new context to `server` (the default server when empty) and
// waits at most kServerWait for it to become ready. Its state callback signals the loop, so
// waiters notice a server that goes away.
std::expected<ContextPtr, std::string> connect_context(const MainloopPtr& loop,
                                                       std::string_view client_name,
                                                       const std::optional<std::string>& server);

// True while the context can still be used.
bool context_ready(pa_context* context);

// With the lock held: waits for `operation` (which is consumed) to finish, at most kServerWait;
// cancels it on timeout. A null operation is the context's last error. The operation's callback
// must call ThreadedMainloop::signal().
std::expected<void, std::string> wait_operation(const ThreadedMainloop& loop, pa_context* context,
                                                pa_operation* operation);

}  // namespace trelvik::platform::audio::pulse
