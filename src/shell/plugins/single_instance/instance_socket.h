#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/plugins/single_instance/hand_over.h"
#include "util/unique_fd.h"

namespace trelvik::shell::plugins {

class PendingHandOvers;

// The private folder of the instance lock and socket: `$XDG_RUNTIME_DIR/<identifier>`, or
// without a runtime folder `<cache folder>/<identifier>/instance`, created with mode 0700 (one
// that others can enter is tightened). A folder that is not ours is refused.
std::expected<std::filesystem::path, std::string> instance_folder(const std::string& identifier);

// Called on the listener thread for every hand-over from a process of this user; `handled`
// must be called (from any thread) once the hand-over was dealt with: the sender waits for it.
using HandOverHandler = std::function<void(HandOver hand_over, std::move_only_function<void()> handled)>;

// The running instance's side: holds the lock file for the process's life and listens on the
// Unix-domain socket beside it. A socket file left by a crashed instance is replaced (the lock
// of a dead process is free again, so its socket is known to be stale).
class InstanceServer {
 public:
  // Null when another process holds the lock.
  static std::expected<std::unique_ptr<InstanceServer>, std::string> try_acquire(
      const std::filesystem::path& folder);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  void serve(HandOverHandler handler);
  // Stops listening, removes the socket and frees the lock (once a restart has started the
  // next process). After quitting(), the lock is not freed here but by the end of the process.
  void release();

  // While refused, a connecting process is dropped unanswered, so it keeps retrying to take the
  // lock instead of handing over to an instance that is about to end.
  void refuse_hand_overs(bool refused) { refusing_ = refused; }

  // The instance is ending: every later hand-over is answered "quitting" (the sender then waits
  // for the lock instead), and the lock stays held until the process itself ends, so a later
  // start never runs beside an instance that still lives.
  void quitting() { quitting_ = true; }

 private:
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void listen_loop();
  void accept_waiting(PendingHandOvers& pending, std::chrono::steady_clock::time_point now);
  void hand_on(util::UniqueFd connection, HandOver hand_over);

  int lock_fd_;
  int listen_fd_;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  HandOverHandler handler_;
  std::atomic<bool> refusing_{false};
  std::atomic<bool> quitting_{false};
  std::thread listener_;
};

enum class HandOverResult {
  Handled,      // the running instance dealt with it
  NoInstance,   // nobody listens (or the listener went away before answering)
  Quitting,     // the running instance is ending and keeps its lock until it has
};

// A later process's side: sends `text` (the encoded hand-over) to the running instance and
// waits until it was handled; every step ends by `deadline`, after which the running instance
// counts as not answering.
std::expected<HandOverResult, std::string> hand_over_to_running(
    const std::filesystem::path& folder, const std::string& text,
    std::chrono::steady_clock::time_point deadline);

}  // namespace trelvik::shell::plugins

namespace trelvik::shell::plugins {

// The outcome of a start: either this process is the running instance (it holds `server`), or
// it handed its command line to the one that runs and must end.
struct InstanceClaim {
  std::unique_ptr<InstanceServer> server;
  bool handed_over = false;
};

inline constexpr std::string_view kInstanceDoesNotAnswer = "La aplicación abierta no respondió a tiempo.";

// Takes the lock, or hands `hand_over` to the holder. A holder that is still starting (its
// socket not yet listening) or quitting is retried; the whole claim, a holder that hangs
// included, ends within `patience`, failing with kInstanceDoesNotAnswer, never going on beside
// a process that holds the lock.
std::expected<InstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& folder, const HandOver& hand_over,
    std::chrono::milliseconds patience);

}  // namespace trelvik::shell::plugins
