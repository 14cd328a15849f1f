/*
 * Keeps the HTTP plug-in's live transfers in a map from id to entry, guarded by one mutex, and
 * passes each call on to the transfer it names. fetch, send, read_body and live_requests first
 * sweep out drained transfers. The watcher thread started by the constructor also sweeps out
 * transfers left unattended past the limit. Transfers are always moved out of the map under the
 * lock and cancelled only after it is released, because dropping one can join its worker.
 */
#include "shell/plugins/http/fetch_engine.h"

#include <vector>

#include "shell/plugins/http/fetch_request.h"

namespace trelvik::shell::plugins {
namespace {
// The answer to send or read_body for an id that was never issued, was cancelled or was already
// swept.
constexpr char kUnknown[] = "La solicitud ya no existe.";

// Cancels outside the engine's lock; dropping the last reference joins each worker.
void end_all(std::vector<std::shared_ptr<FetchTransfer>>& transfers) {
  for (auto& transfer : transfers) transfer->cancel();
  transfers.clear();
}
}  // namespace

FetchEngine::FetchEngine(HttpScope scope, TransportSettings transport,
                         std::chrono::milliseconds unattended_limit)
    : scope_(std::move(scope)),
      transport_(std::move(transport)),
      unattended_limit_(unattended_limit) {
  ensure_curl_ready();
  // Started last in the constructor body, so the watcher only ever sees a fully built engine.
  watcher_ = std::thread([this] { watch_unattended(); });
}

FetchEngine::~FetchEngine() {
  std::vector<std::shared_ptr<FetchTransfer>> all;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the watcher's wait predicate sees it. Emptying the map here means no
    // later sweep finds anything.
    stopping_ = true;
    for (auto& [id, entry] : transfers_) all.push_back(std::move(entry.transfer));
    transfers_.clear();
  }
  stop_changed_.notify_all();
  // The watcher is joined before the remaining transfers end, so it cannot sweep while they are
  // being torn down.
  watcher_.join();
  end_all(all);
}

std::expected<std::uint64_t, std::string> FetchEngine::fetch(FetchRequest request, std::string owner) {
  sweep();
  if (auto checked = check_request(request); !checked) return std::unexpected(checked.error());
  auto url = scope_.admit(request.url);
  if (!url) return std::unexpected(url.error());
  // Built outside the lock. An id is taken only after every check has passed: ids start at 1, and
  // a refused request uses none.
  auto transfer = std::make_shared<FetchTransfer>(scope_, transport_, std::move(request), std::move(*url));
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  transfers_.emplace(id, Entry{std::move(transfer), std::move(owner), Clock::now()});
  return id;
}

void FetchEngine::send(std::uint64_t id, SendDone done) {
  auto transfer = find(id);
  // An unknown id answers `done` at once, on the caller's thread.
  if (!transfer) return done(std::unexpected(std::string(kUnknown)));
  transfer->send(std::move(done));
}

void FetchEngine::read_body(std::uint64_t id, ReadDone done) {
  auto transfer = find(id);
  if (!transfer) return done(std::unexpected(std::string(kUnknown)));
  transfer->read_body(std::move(done));
}

void FetchEngine::cancel(std::uint64_t id) {
  std::shared_ptr<FetchTransfer> transfer;
  {
    std::lock_guard lock(mutex_);
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    transfer = std::move(it->second.transfer);
    // Erased before cancelling, so a concurrent find can no longer hand this transfer out.
    transfers_.erase(it);
  }
  transfer->cancel();
}

void FetchEngine::release_owner(const std::string& owner) {
  std::vector<std::shared_ptr<FetchTransfer>> released;
  {
    std::lock_guard lock(mutex_);
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      // Requests fetched without an owner share the empty owner, so release_owner("") ends all of
      // them.
      if (it->second.owner != owner) {
        ++it;
        continue;
      }
      released.push_back(std::move(it->second.transfer));
      it = transfers_.erase(it);
    }
  }
  end_all(released);
}

std::size_t FetchEngine::live_requests() {
  sweep();
  std::lock_guard lock(mutex_);
  return transfers_.size();
}

// Each call of the page counts as attention for its request.
std::shared_ptr<FetchTransfer> FetchEngine::find(std::uint64_t id) {
  sweep();
  std::lock_guard lock(mutex_);
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return nullptr;
  // Refreshes the attention time that the watcher's unattended test measures.
  it->second.last_call = Clock::now();
  return it->second.transfer;
}

// Runs on a caller's thread or the watcher's, never from inside a worker's own callback
// (dropping a transfer joins its worker). Only the watcher releases unattended requests.
void FetchEngine::sweep(bool unattended_too) {
  std::vector<std::shared_ptr<FetchTransfer>> ended;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      Entry& entry = it->second;
      // With a 60 s limit, a request whose page has made no call for 60 s, and which has no call
      // of its page pending, is released. Drained transfers go on every sweep.
      const bool unattended = unattended_too && now - entry.last_call >= unattended_limit_ &&
                              !entry.transfer->page_waiting();
      if (!entry.transfer->drained() && !unattended) {
        ++it;
        continue;
      }
      ended.push_back(std::move(entry.transfer));
      it = transfers_.erase(it);
    }
  }
  end_all(ended);
}

void FetchEngine::watch_unattended() {
  // A quarter of the limit between looks: a request is released within 1.25 times the limit.
  const auto period = std::max(unattended_limit_ / 4, std::chrono::milliseconds(1));
  while (true) {
    {
      std::unique_lock lock(mutex_);
      // The wait returns true only once stopping_ is set. A timeout returns false and leads to a
      // sweep, which runs after the lock is released because sweep locks the mutex itself.
      if (stop_changed_.wait_for(lock, period, [this] { return stopping_; })) return;
    }
    try {
      // The watcher is the only caller that passes true.
      sweep(true);
    } catch (...) {
      // Only an allocation failure gets here; the next look tries again.
    }
  }
}

}  // namespace trelvik::shell::plugins
