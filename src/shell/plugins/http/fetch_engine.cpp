#include "shell/plugins/http/fetch_engine.h"

#include <vector>

namespace trelvik::shell::plugins {
namespace {
constexpr char kUnknown[] = "La solicitud ya no existe.";
}

FetchEngine::~FetchEngine() {
  std::map<std::uint64_t, std::shared_ptr<FetchTransfer>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(transfers_);
  }
  for (auto& [id, transfer] : all) transfer->cancel();
  all.clear();  // joins every worker
}

std::expected<std::uint64_t, std::string> FetchEngine::fetch(FetchRequest request) {
  sweep();
  auto url = scope_.admit(request.url);
  if (!url) return std::unexpected(url.error());
  auto transfer = std::make_shared<FetchTransfer>(scope_, transport_, std::move(request), std::move(*url));
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  transfers_.emplace(id, std::move(transfer));
  return id;
}

void FetchEngine::send(std::uint64_t id, SendDone done) {
  auto transfer = find(id);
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
    transfer = std::move(it->second);
    transfers_.erase(it);
  }
  transfer->cancel();
}

std::size_t FetchEngine::live_requests() {
  sweep();
  std::lock_guard lock(mutex_);
  return transfers_.size();
}

std::shared_ptr<FetchTransfer> FetchEngine::find(std::uint64_t id) {
  sweep();
  std::lock_guard lock(mutex_);
  auto it = transfers_.find(id);
  return it == transfers_.end() ? nullptr : it->second;
}

// Finished requests are dropped here, on a caller's thread, never from inside a worker's own
// callback (dropping joins the worker).
void FetchEngine::sweep() {
  std::vector<std::shared_ptr<FetchTransfer>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (it->second->drained()) {
        finished.push_back(std::move(it->second));
        it = transfers_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace trelvik::shell::plugins
