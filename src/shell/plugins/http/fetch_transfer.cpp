/*
 * Runs one page request with libcurl's multi interface on a worker thread, then hands its response
 * head and body back through callbacks. `send` starts the worker, which runs `run`. `run` calls
 * `perform` once per URL and follows a redirect only when the scope admits its Location. Inside
 * `perform`, the libcurl callbacks fill `head_` and a queue of body pieces under `mutex_`, and the
 * page drains that queue through `read_body`. `cancel` and `read_body` end the worker's poll early
 * through `multi_`. The destructor cancels and then joins the worker.
 */
#include "shell/plugins/http/fetch_transfer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "util/failure_causes.h"

namespace trelvik::shell::plugins {
namespace {

// Past this many unread body bytes the transfer pauses until the page reads.
constexpr std::size_t kBufferLimit = 8 * 1024 * 1024;
// The error text handed to the page whenever a cancel ends the request, whether from `send`,
// `cancel`, `read_body` or the worker.
constexpr char kCancelled[] = "La solicitud se canceló.";

// These deleters let `unique_ptr` free the libcurl handles and lists on every early return from
// `perform`.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::expected<std::unique_ptr<curl_slist, SlistDeleter>, std::string> header_list(
    const HeaderList& headers, bool has_body) {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  // On failure the old list stays in `list` and is still freed. On success the list is released
  // before `reset` because `grown` can be the very head pointer `list` already holds, and `reset`
  // would free it.
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown) {
      (void)list.release();
      list.reset(grown);
    }
    return grown != nullptr;
  };
  bool has_content_type = false;
  // The engine checked every name and value before the request was kept.
  for (const auto& [name, value] : headers) {
    // Compared without case, so "Content-Type" and "content-type" both count as the page setting
    // it.
    if (strcasecmp(name.c_str(), "content-type") == 0) has_content_type = true;
    // libcurl sends "Name;" as a header with an empty value ("Name:" would drop it).
    if (!append(value.empty() ? name + ";" : name + ": " + value))
      return std::unexpected(std::string("sin memoria para las cabeceras"));
  }
  // Only what the page set goes out: no form content type, no "Expect: 100-continue".
  if (has_body && !has_content_type) append("Content-Type:");
  append("Expect:");
  return list;
}

std::string origin_of(const CurlUrl& url) {
  return url_part(url, CURLUPART_SCHEME).value_or("") + "://" +
         url_part(url, CURLUPART_HOST).value_or("") + ":" +
         url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

// Removes every header whose name equals any of `names` ignoring case, so "Cookie" and "COOKIE"
// both go.
void drop_headers(HeaderList& headers, std::initializer_list<const char*> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::ranges::any_of(
        names, [&](const char* n) { return strcasecmp(header.first.c_str(), n) == 0; });
  });
}

// Only these statuses are followed. Any other 3xx, such as 300 or 304, reaches the page as it is.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// `scope_` and `transport_` are kept as references, so both must outlive the transfer. `run` moves
// `first_url_` out when it starts.
FetchTransfer::FetchTransfer(const HttpScope& scope, const TransportSettings& transport,
                             FetchRequest request, CurlUrl first_url)
    : scope_(scope),
      transport_(transport),
      request_(std::move(request)),
      first_url_(std::move(first_url)) {}

// The cancel wakes a worker sleeping in `curl_multi_poll`, so it returns at its next check.
// Without it, `join` could wait for the whole response.
FetchTransfer::~FetchTransfer() {
  cancel();
  if (worker_.joinable()) worker_.join();
}

// A transfer is sent once. A second send, or a send after a cancel, is answered at once on the
// caller's thread with no worker started.
void FetchTransfer::send(SendDone done) {
  std::unique_lock lock(mutex_);
  if (started_) {
    lock.unlock();
    done(std::unexpected(std::string("La solicitud ya se envió.")));
    return;
  }
  started_ = true;
  if (cancelled_) {
    lock.unlock();
    done(std::unexpected(std::string(kCancelled)));
    return;
  }
  // The callback is stored before the thread exists so the worker can answer it.
  send_done_ = std::move(done);
  try {
    // The catch inside the thread keeps an exception from leaving the worker, which would end the
    // program.
    worker_ = std::thread([this] {
      try {
        run();
      } catch (...) {
        finish_after_fault();
      }
    });
  } catch (const std::system_error&) {
    // `std::thread` throws `system_error` when no thread can start. `started_` is cleared so a
    // later `send` may try again, and the stored callback is taken back and answered outside the
    // lock.
    started_ = false;
    auto refused = std::move(*send_done_);
    send_done_.reset();
    lock.unlock();
    refused(std::unexpected(std::string("No pudimos iniciar la solicitud.")));
  }
}

void FetchTransfer::finish_after_fault() noexcept {
  try {
    finish("No pudimos completar la solicitud: fallo interno.");
  } catch (...) {
    // Not even the error could be answered: mark the end so the engine drops the transfer.
    std::lock_guard lock(mutex_);
    finished_ = true;
    cancelled_ = true;
  }
}

// Reading is refused until the head has reached the page, except after a cancel, which answers the
// read with the error. Only one read may wait at a time.
void FetchTransfer::read_body(ReadDone done) {
  std::unique_lock lock(mutex_);
  if (!head_delivered_ && !cancelled_) {
    lock.unlock();
    done(std::unexpected(std::string("La respuesta todavía no llegó.")));
    return;
  }
  if (read_done_) {
    lock.unlock();
    done(std::unexpected(std::string("Ya hay una lectura en curso.")));
    return;
  }
  read_done_ = std::move(done);
  // If the worker paused on a full buffer, it is woken. It needs the lock to resume, so it resumes
  // only after this read has emptied the buffer.
  if (paused_) wake();
  answer_reader_locked(lock);
}

// Repeated cancels do nothing. The wake-up ends the worker's poll so `perform` sees `cancelled_`
// at the top of its loop and returns.
void FetchTransfer::cancel() {
  std::unique_lock lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  wake();
  // While the worker runs, it answers the waiting reader itself through `finish`.
  if (finished_ || !started_) {
    // Nothing runs any more: what is still buffered is dropped.
    finished_ = true;
    chunks_.clear();
    buffered_ = 0;
    if (!error_) error_ = kCancelled;
    answer_reader_locked(lock);
  }
}

// For example, after a read that ended with `last`: `finished_` is set, nothing is buffered and no
// read waits.
bool FetchTransfer::drained() {
  std::lock_guard lock(mutex_);
  return finished_ && chunks_.empty() && !read_done_ && (delivered_end_ || cancelled_);
}

bool FetchTransfer::page_waiting() {
  std::lock_guard lock(mutex_);
  return send_done_.has_value() || read_done_.has_value();
}

// Does anything only while `multi_` is set, that is, while the worker is inside `perform`. Callers
// hold `mutex_`, which guards `multi_`.
bool FetchTransfer::wake() {
  return multi_ != nullptr && curl_multi_wakeup(multi_) == CURLM_OK;
}

// Must be called with `lock` held, and returns with it held again. All buffered pieces go out as
// one chunk: pieces of 3 and 5 bytes become one 8-byte chunk.
void FetchTransfer::answer_reader_locked(std::unique_lock<std::mutex>& lock) {
  if (!read_done_) return;
  std::expected<BodyChunk, std::string> answer;
  if (!chunks_.empty()) {
    BodyChunk chunk;
    chunk.data.reserve(buffered_);
    for (auto& piece : chunks_) chunk.data.insert(chunk.data.end(), piece.begin(), piece.end());
    chunks_.clear();
    buffered_ = 0;
    // After an error, the buffered data still goes first with `last` false. The error follows on
    // the next read.
    chunk.last = finished_ && !error_;
    answer = std::move(chunk);
  } else if (error_) {
    answer = std::unexpected(*error_);
  } else if (finished_) {
    answer = BodyChunk{{}, true};
  } else {
    return;  // the worker answers when data comes
  }
  // The end counts as delivered either through a `last` chunk or through an error.
  if (answer && answer->last) delivered_end_ = true;
  if (!answer) delivered_end_ = true;
  auto done = std::move(*read_done_);
  read_done_.reset();
  // The buffer is now empty, so a paused worker may resume.
  if (paused_ && multi_) wake();
  // The callback runs unlocked because it may call back into this transfer.
  lock.unlock();
  done(std::move(answer));
  lock.lock();
}

void FetchTransfer::run() {
  CurlUrl url = std::move(first_url_);
  // A negative `max_redirections` counts as zero: no redirect is followed.
  int redirects_left = std::max(0, request_.max_redirections);
  while (true) {
    // Copied to the member that `take_header` reads on this thread to decide whether a redirect is
    // followed.
    redirects_left_ = redirects_left;
    auto outcome = perform(url);
    if (!outcome) return finish(outcome.error());
    if (!*outcome) return finish(std::nullopt);
    // A redirect: followed only into the scope, with the method and headers a browser uses.
    auto next = scope_.admit(**outcome);
    if (!next) return finish("La solicitud redirige a una dirección no permitida: " + **outcome);
    long status = head_.status;
    // A 303 always, and a 301 or 302 after POST, become GET without a body; HEAD stays HEAD. For
    // example, POST answered with 302 goes on as GET, without Content-Type, Content-Length or
    // Content-Encoding.
    if (status == 303 || ((status == 301 || status == 302) && request_.method == "POST")) {
      if (request_.method != "HEAD") request_.method = "GET";
      request_.body.reset();
      drop_headers(request_.headers, {"content-type", "content-length", "content-encoding"});
    }
    if (origin_of(*next) != origin_of(url))
      drop_headers(request_.headers, {"authorization", "cookie", "proxy-authorization"});
    url = std::move(*next);
    --redirects_left;
  }
}

std::expected<std::optional<std::string>, std::string> FetchTransfer::perform(const CurlUrl& url) {
  // A fresh easy and multi handle is made per attempt. Each redirect starts over with the current
  // method, headers and body.
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(std::string("sin memoria para la solicitud"));
  auto headers = header_list(request_.headers, request_.body.has_value());
  if (!headers) return std::unexpected(headers.error());

  // Cleared per attempt so a redirect's head never reaches the page as the final head.
  head_ = FetchResponse{};
  head_.url = url_part(url, CURLUPART_URL).value_or("");
  head_complete_ = false;
  in_redirect_ = false;
  callback_failed_ = false;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_CURLU, url.get());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // `run` follows redirects itself so each Location passes through `scope_.admit`.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Stops libcurl from using signals, which a worker thread must not receive.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &FetchTransfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &FetchTransfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  if (request_.connect_timeout_ms)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, *request_.connect_timeout_ms);
  // HEAD uses NOBODY so libcurl expects no body. Any other method, or a GET with a body, is named
  // through CUSTOMREQUEST because POSTFIELDS alone would send POST.
  if (request_.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request_.method != "GET" || request_.body) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  }
  if (request_.body) {
    // An explicit size sends bytes containing NUL whole. POSTFIELDS does not copy the body, so
    // `request_` must keep it alive until the handle is done.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request_.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body->data());
  }
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  for (const auto& entry : transport_.connect_to) {
    curl_slist* grown = curl_slist_append(connect_to.get(), entry.c_str());
    if (!grown) return std::unexpected(std::string("sin memoria para la solicitud"));
    (void)connect_to.release();
    connect_to.reset(grown);
  }
  if (connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
  if (!transport_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, transport_.ca_file.c_str());
  // Past this point `unregister` removes the handle on every return.
  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
    return std::unexpected(std::string("No pudimos preparar la solicitud."));
  {
    std::lock_guard lock(mutex_);
    // Published under the lock so `wake` can reach this multi handle from other threads.
    multi_ = multi.get();
  }
  // Declared after `multi`, so it is destroyed before `multi`. It clears `multi_` under the lock
  // first, so no wake can reach a multi handle that is being freed.
  struct Unregister {
    FetchTransfer* self;
    CURLM* multi;
    CURL* easy;
    ~Unregister() {
      {
        std::lock_guard lock(self->mutex_);
        self->multi_ = nullptr;
      }
      curl_multi_remove_handle(multi, easy);
    }
  } unregister{this, multi.get(), e};

  CURLcode result = CURLE_OK;
  for (bool done = false; !done;) {
    bool resume = false;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return std::unexpected(std::string(kCancelled));
      // A paused transfer resumes once a read has brought the buffer below the limit.
      if (paused_ && buffered_ < kBufferLimit) {
        paused_ = false;
        resume = true;
      }
    }
    // Called outside the lock: resuming can call `take_body` at once, which takes `mutex_`.
    if (resume) curl_easy_pause(e, CURLPAUSE_CONT);
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
      return std::unexpected(std::string("No pudimos completar la solicitud."));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    // Sleeps up to one second. `curl_multi_wakeup` from `cancel` or a read ends the sleep early.
    if (!done) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  {
    std::lock_guard lock(mutex_);
    // A cancel wins over whatever result libcurl reported.
    if (cancelled_) return std::unexpected(std::string(kCancelled));
  }
  // Checked before `result`, because the callback's short return also appears as a libcurl write
  // error.
  if (callback_failed_)
    return std::unexpected(std::string("No pudimos completar la solicitud: fallo interno."));
  if (result != CURLE_OK) {
    const std::string_view cause = util::reported_transfer_error_cause(
        result, error_text[0] ? error_text : curl_easy_strerror(result));
    return std::unexpected("No pudimos completar la solicitud: " + std::string(cause));
  }
  // Reaches here only with a followable status. A redirect without a Location falls through and
  // reaches the page.
  if (in_redirect_) {
    char* location = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      return std::optional<std::string>(location);
  }
  // The head of such a redirect was held back at its blank line, so it is delivered here.
  if (!head_delivered_now()) headers_complete();
  return std::optional<std::string>();
}

bool FetchTransfer::head_delivered_now() {
  std::lock_guard lock(mutex_);
  return head_delivered_;
}

// libcurl calls these from C: an exception (an allocation failure, or one from the page's
// reply on its way out) is caught here and ends the transfer through a short return.
size_t FetchTransfer::on_header(char* data, size_t size, size_t count, void* opaque) {
  auto* self = static_cast<FetchTransfer*>(opaque);
  try {
    return self->take_header(std::string_view(data, size * count));
  } catch (...) {
    // Returning 0 instead of the length makes libcurl abort the transfer. `perform` reads the flag
    // on this same thread once the transfer has ended.
    self->callback_failed_ = true;
    return 0;
  }
}

size_t FetchTransfer::on_body(char* data, size_t size, size_t count, void* opaque) {
  auto* self = static_cast<FetchTransfer*>(opaque);
  try {
    return self->take_body(data, size * count);
  } catch (...) {
    self->callback_failed_ = true;
    return 0;
  }
}

// libcurl passes one header line at a time, including its CRLF.
size_t FetchTransfer::take_header(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response starts (after an interim 1xx): its head replaces what came before.
    head_.headers.clear();
    head_complete_ = false;
    auto first_space = line.find(' ');
    if (first_space != std::string_view::npos) {
      auto rest = line.substr(first_space + 1);
      // For "HTTP/1.1 404 Not Found\r\n", `status` is 404 and `status_text` is "Not Found". For
      // "HTTP/2 200 \r\n", the reason is empty once CRLF is stripped.
      head_.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
      auto reason = rest.size() > 4 ? rest.substr(4) : std::string_view{};
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n'))
        reason.remove_suffix(1);
      head_.status_text = std::string(reason);
    }
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    long status = head_.status;
    // A blank line after an interim 1xx head is skipped; the next "HTTP/" line starts the real
    // head.
    if (status >= 100 && status < 200) return line.size();
    // With no redirects left, for example maxRedirections 0, a 302 is handed to the page as the
    // final response.
    in_redirect_ = is_redirect_status(status) && redirects_left_ > 0;
    head_complete_ = true;
    if (!in_redirect_) headers_complete();
    return line.size();
  }
  auto colon = line.find(':');
  // A line without a colon is accepted but not kept.
  if (colon == std::string_view::npos) return line.size();
  auto name = line.substr(0, colon);
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t'))
    value.remove_suffix(1);
  head_.headers.emplace_back(std::string(name), std::string(value));
  return line.size();
}

size_t FetchTransfer::take_body(const char* data, size_t length) {
  if (in_redirect_) return length;  // a redirect's own body is not the page's
  std::unique_lock lock(mutex_);
  // Returning 0 makes libcurl end the transfer.
  if (cancelled_) return 0;  // ends the transfer with a write error
  // Once the limit is reached, this piece is not kept. libcurl holds the paused data and delivers
  // it again after `curl_easy_pause(CURLPAUSE_CONT)`.
  if (buffered_ >= kBufferLimit) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  chunks_.emplace_back(reinterpret_cast<const std::uint8_t*>(data),
                       reinterpret_cast<const std::uint8_t*>(data) + length);
  buffered_ += length;
  // A read that is already waiting gets the data at once.
  answer_reader_locked(lock);
  return length;
}

// The head goes out only once, even when both `take_header` and `perform` reach here.
void FetchTransfer::headers_complete() {
  std::unique_lock lock(mutex_);
  if (head_delivered_) return;
  head_delivered_ = true;
  if (!send_done_) return;
  auto done = std::move(*send_done_);
  send_done_.reset();
  // A copy taken under the lock, so the page's callback owns its own head.
  FetchResponse head = head_;
  lock.unlock();
  done(std::move(head));
}

// `error_` keeps the first error: a cancel's text set by `cancel` stays over any later one.
void FetchTransfer::finish(std::optional<std::string> error) {
  std::unique_lock lock(mutex_);
  finished_ = true;
  if (error && !error_) error_ = std::move(error);
  if (send_done_) {
    auto done = std::move(*send_done_);
    send_done_.reset();
    // The send fails, and the head counts as delivered, so a following `read_body` gets the error
    // instead of "not yet arrived".
    head_delivered_ = true;
    std::string text = error_.value_or("No pudimos completar la solicitud.");
    lock.unlock();
    done(std::unexpected(std::move(text)));
    lock.lock();
  }
  answer_reader_locked(lock);
}

}  // namespace trelvik::shell::plugins
