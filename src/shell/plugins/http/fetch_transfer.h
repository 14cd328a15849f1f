#pragma once

#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/plugins/http/fetch_types.h"
#include "shell/plugins/http/http_scope.h"

namespace trelvik::shell::plugins {

using SendDone = std::move_only_function<void(std::expected<FetchResponse, std::string>)>;
using ReadDone = std::move_only_function<void(std::expected<BodyChunk, std::string>)>;

// One request of the page, from sending to the end of its body, on a worker thread of its
// own. Callbacks are called from that worker (or from the caller's thread when the answer is
// already there), never with the lock held. No exception leaves the worker or a libcurl
// callback: a fault there ends the transfer with an error. A cancel ends the transfer at once: the worker
// sleeps in curl_multi_poll and is woken.
class FetchTransfer {
 public:
  FetchTransfer(const HttpScope& scope, const TransportSettings& transport, FetchRequest request,
                CurlUrl first_url);
  ~FetchTransfer();
  FetchTransfer(const FetchTransfer&) = delete;
  FetchTransfer& operator=(const FetchTransfer&) = delete;

  void send(SendDone done);
  void read_body(ReadDone done);
  void cancel();
  // True once the body was read to its end (or the transfer cancelled): the engine may drop it.
  bool drained();
  // True while a send or a read of the page waits for its answer.
  bool page_waiting();

 private:
  void run();
  // One request/response exchange. Answers the Location to follow, nothing when the response
  // was handed to the page, or the failure.
  std::expected<std::optional<std::string>, std::string> perform(const CurlUrl& url);
  bool head_delivered_now();
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  size_t take_header(std::string_view line);
  size_t take_body(const char* data, size_t length);
  void headers_complete();
  void finish(std::optional<std::string> error);
  // The worker's last resort after an exception: ends the transfer without throwing again.
  void finish_after_fault() noexcept;
  void answer_reader_locked(std::unique_lock<std::mutex>& lock);
  bool wake();

  const HttpScope& scope_;
  const TransportSettings& transport_;
  FetchRequest request_;
  CurlUrl first_url_;

  std::mutex mutex_;
  CURLM* multi_ = nullptr;  // set while the worker polls, for wake-ups
  bool cancelled_ = false;
  bool started_ = false;
  std::optional<SendDone> send_done_;
  bool head_delivered_ = false;
  std::deque<Bytes> chunks_;
  std::size_t buffered_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  bool delivered_end_ = false;
  std::optional<std::string> error_;
  std::optional<ReadDone> read_done_;

  // Owned by the worker while one attempt runs.
  FetchResponse head_;
  bool in_redirect_ = false;
  bool head_complete_ = false;
  int redirects_left_ = 0;
  bool callback_failed_ = false;  // a libcurl callback caught an exception and ended the transfer

  std::thread worker_;
};

}  // namespace trelvik::shell::plugins
