#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/plugins/http/fetch_transfer.h"
#include "shell/plugins/http/http_scope.h"

namespace trelvik::shell::plugins {

// How long a request may wait for its page with no call of the page pending on it (a response
// whose body is never read nor cancelled) before it is released.
inline constexpr std::chrono::milliseconds kUnattendedLimit = std::chrono::seconds(60);

// The HTTP plug-in's requests, each known to the page by a numeric id: `fetch` checks the
// request and its URL against the scope and keeps it, `send` starts it and answers its response
// head, `read_body` answers the next piece of its body, `cancel` ends it at once. A request is
// forgotten once its body was read to the end or it was cancelled; one its page leaves
// unattended for `unattended_limit`, or whose page went away (`release_owner`), is cancelled,
// so no worker, connection or buffer outlives its use.
class FetchEngine {
 public:
  explicit FetchEngine(HttpScope scope, TransportSettings transport = {},
                       std::chrono::milliseconds unattended_limit = kUnattendedLimit);
  ~FetchEngine();
  FetchEngine(const FetchEngine&) = delete;
  FetchEngine& operator=(const FetchEngine&) = delete;

  // `owner` names the page that asked (its window's label).
  std::expected<std::uint64_t, std::string> fetch(FetchRequest request, std::string owner = {});
  void send(std::uint64_t id, SendDone done);
  void read_body(std::uint64_t id, ReadDone done);
  void cancel(std::uint64_t id);
  // The owner's page is gone (another page replaced it, or its window closed): its requests end.
  void release_owner(const std::string& owner);

  const HttpScope& scope() const { return scope_; }
  std::size_t live_requests();

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::shared_ptr<FetchTransfer> transfer;
    std::string owner;
    Clock::time_point last_call;
  };

  std::shared_ptr<FetchTransfer> find(std::uint64_t id);
  // Drops what is finished and, when asked, what waited unattended past the limit.
  void sweep(bool unattended_too = false);
  void watch_unattended();

  HttpScope scope_;
  TransportSettings transport_;
  const std::chrono::milliseconds unattended_limit_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Entry> transfers_;
  std::thread watcher_;  // last: it starts once everything above exists
};

}  // namespace trelvik::shell::plugins
