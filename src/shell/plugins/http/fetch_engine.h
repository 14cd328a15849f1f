#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/plugins/http/fetch_transfer.h"
#include "shell/plugins/http/http_scope.h"

namespace trelvik::shell::plugins {

// The HTTP plug-in's requests, each known to the page by a numeric id: `fetch` checks the URL
// against the scope and keeps the request, `send` starts it and answers its response head,
// `read_body` answers the next piece of its body, `cancel` ends it at once. A request is
// forgotten once its body was read to the end or it was cancelled.
class FetchEngine {
 public:
  explicit FetchEngine(HttpScope scope, TransportSettings transport = {})
      : scope_(std::move(scope)), transport_(std::move(transport)) {
    ensure_curl_ready();
  }
  ~FetchEngine();
  FetchEngine(const FetchEngine&) = delete;
  FetchEngine& operator=(const FetchEngine&) = delete;

  std::expected<std::uint64_t, std::string> fetch(FetchRequest request);
  void send(std::uint64_t id, SendDone done);
  void read_body(std::uint64_t id, ReadDone done);
  void cancel(std::uint64_t id);

  const HttpScope& scope() const { return scope_; }
  std::size_t live_requests();

 private:
  std::shared_ptr<FetchTransfer> find(std::uint64_t id);
  void sweep();

  HttpScope scope_;
  TransportSettings transport_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<FetchTransfer>> transfers_;
};

}  // namespace trelvik::shell::plugins
