/*
 * Looks for, downloads, checks and installs updates over libcurl. check() tries the configured
 * endpoints in order and compares the announced version with the current one; download() fetches
 * the artifact into memory and checks its minisign signature before handing it back; install()
 * writes it over the configured executable. Every request goes through get(), which sets up one
 * easy handle and shares a Download record with the header, body and progress callbacks; they end
 * a transfer by setting refused and returning a short count.
 */
#include "shell/plugins/updater/updater_engine.h"

#include <curl/curl.h>

#include <memory>

#include "shell/plugins/http/curl_url_handle.h"
#include "shell/plugins/updater/executable_replacement.h"
#include "shell/plugins/updater/minisign.h"
#include "util/failure_causes.h"

namespace trelvik::shell::plugins {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State shared by get() and the callbacks for one request; on_event stays null for manifest
// checks, and body only receives bytes of a 2xx response.
struct Download {
  const std::function<void(const DownloadEvent&)>* on_event = nullptr;
  CURL* easy = nullptr;
  Bytes body;
  bool started = false;
  long status = 0;
  std::uint64_t limit = 0;
  std::string refused;  // why a callback ended the transfer

  void start() {
    if (started) return;
    // started ensures the Started event fires once, whether the header callback or download() gets
    // here first.
    started = true;
    // A length of -1 means none was announced, and the event then carries no content_length.
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (on_event && *on_event) {
      DownloadEvent event{DownloadEvent::Kind::Started, std::nullopt, 0};
      if (length >= 0) event.content_length = static_cast<std::uint64_t>(length);
      (*on_event)(event);
    }
  }
};

std::string too_large_text(std::uint64_t limit) {
  // Integer division: a limit of 52428800 bytes reads "50 MiB", and a limit of 1.5 MiB reads "1
  // MiB".
  return "la respuesta supera el tamaño máximo de " + std::to_string(limit / (1024 * 1024)) + " MiB";
}

// libcurl calls these from C: no exception may leave them, so every failure becomes a refusal
// that ends the transfer (returning a count other than the one given).
size_t on_header(char* data, size_t size, size_t count, void* opaque) noexcept {
  auto* download = static_cast<Download*>(opaque);
  std::string_view line(data, size * count);
  try {
    // Every response, including each redirect, starts with a status line; resetting status makes
    // on_body skip bodies until this response's headers have ended.
    if (line.starts_with("HTTP/")) download->status = 0;
    // The empty line ends a header block, and only then is the response code for this response
    // known.
    if (line == "\r\n" || line == "\n") {
      curl_easy_getinfo(download->easy, CURLINFO_RESPONSE_CODE, &download->status);
      if (download->status >= 200 && download->status < 300) {
        curl_off_t length = -1;
        curl_easy_getinfo(download->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Only an announced length is checked here; an unknown or zero length is left to the
        // running count in on_body.
        if (length > 0 && static_cast<std::uint64_t>(length) > download->limit) {
          download->refused = too_large_text(download->limit);
          // A count other than the one given makes libcurl stop with a write error, which get()
          // reports through refused.
          return 0;
        }
        download->start();
      }
    }
  } catch (...) {
    download->refused = "sin memoria para la descarga";
    return 0;
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* opaque) noexcept {
  auto* download = static_cast<Download*>(opaque);
  size_t length = size * count;
  // Bodies of non-2xx answers, such as a redirect page, are acknowledged without being stored, so
  // the transfer goes on.
  if (download->status < 200 || download->status >= 300) return length;
  // Checked before appending: with a limit of 100, a body of 90 and a chunk of 20, 110 exceeds it
  // and the transfer is refused.
  if (download->body.size() + length > download->limit) {
    download->refused = too_large_text(download->limit);
    return 0;
  }
  try {
    download->body.insert(download->body.end(), data, data + length);
    if (download->on_event && *download->on_event)
      (*download->on_event)({DownloadEvent::Kind::Progress, std::nullopt, length});
  } catch (...) {
    download->refused = "sin memoria para la descarga";
    return 0;
  }
  return length;
}

inline constexpr std::string_view kCancelledText = "la aplicación se está cerrando";

// Ends the transfer once the application quits; libcurl calls it while the transfer runs, also
// when nothing arrives.
int on_progress(void* opaque, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  const auto* cancel = static_cast<const std::atomic<bool>*>(opaque);
  // A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which get() maps to
  // kCancelledText.
  return cancel->load() ? 1 : 0;
}

// https only; plain http only to this machine (the development profile's local backend).
std::expected<bool, std::string> loopback_http(const std::string& url) {
  auto parsed = parse_curl_url(url);
  if (!parsed) return std::unexpected("la dirección no es válida: " + url);
  const std::string scheme = url_part(*parsed, CURLUPART_SCHEME).value_or("");
  if (scheme == "https") return false;
  const std::string host = url_part(*parsed, CURLUPART_HOST).value_or("");
  if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost"))
    return true;
  return std::unexpected("solo se descargan actualizaciones por https: " + url);
}

// One GET that follows redirects (http and https only). Answers the status, or the failure.
struct TransferLimits {
  std::uint64_t bytes;
  // bytes caps the body and total_s bounds the whole transfer; check() and download() pass
  // different pairs.
  long total_s;
};

std::expected<long, std::string> get(const std::string& url, const UpdaterSettings& settings,
                                     TransferLimits transfer, Download& download) {
  const TransportSettings& transport = settings.transport;
  const UpdaterLimits& limits = settings.limits;
  const std::uint64_t size_limit = transfer.bytes;
  // A quit that has already begun prevents the request from starting at all.
  if (settings.cancel && settings.cancel->load()) return std::unexpected(std::string(kCancelledText));
  auto loopback = loopback_http(url);
  if (!loopback) return std::unexpected(loopback.error());
  download.limit = size_limit;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("sin memoria para la descarga"));
  download.easy = easy.get();
  // libcurl fills this while perform runs, so it has to outlive curl_easy_perform.
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // A redirect never leaves https (a loopback server may redirect on loopback).
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, *loopback ? "http,https" : "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, *loopback ? "http,https" : "https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  // Fewer than 1 byte per second for stall_timeout_s seconds ends the transfer.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, transfer.total_s);
  if (settings.cancel) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, settings.cancel.get());
    // libcurl calls the progress function only with NOPROGRESS off, so cancellation depends on
    // this.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Stops libcurl from using signals for its timeouts, as it must when other threads run.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &download);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &download);
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  for (const auto& entry : transport.connect_to) {
    // curl_slist_append returns the head of the list, which after the first entry is the pointer
    // already held; releasing first keeps reset from freeing the list it has just grown.
    curl_slist* grown = curl_slist_append(connect_to.get(), entry.c_str());
    if (!grown) return std::unexpected(std::string("sin memoria para la descarga"));
    (void)connect_to.release();
    connect_to.reset(grown);
  }
  // The list stays owned by connect_to until get() returns, which is after perform has used it.
  if (connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
  if (!transport.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, transport.ca_file.c_str());
  CURLcode rc = curl_easy_perform(e);
  // A refusal shows up as a write error, so it is checked before rc and gives the more useful
  // message.
  if (!download.refused.empty()) return std::unexpected(download.refused);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string(kCancelledText));
  if (rc != CURLE_OK)
    return std::unexpected(std::string(
        util::reported_transfer_error_cause(rc, error_text[0] ? error_text : curl_easy_strerror(rc))));
  long status = 0;
  // After redirects are followed this is the final response's code.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

UpdaterEngine::UpdaterEngine(UpdaterSettings settings) : settings_(std::move(settings)) {
  ensure_curl_ready();
}

std::expected<std::optional<UpdateManifest>, std::string> UpdaterEngine::check() const {
  // The key is checked before any network traffic, so a bad pubkey setting fails at once.
  auto key = parse_minisign_public_key(settings_.pubkey);
  if (!key) return std::unexpected(key.error());
  if (settings_.endpoints.empty())
    return std::unexpected(std::string("No hay dirección para buscar actualizaciones."));
  std::string last_error;
  // Moves to the next endpoint only on a transport failure or a non-2xx status; a manifest from a
  // reachable endpoint, valid or not, ends the search.
  for (const auto& endpoint : settings_.endpoints) {
    Download download;
    auto status = get(endpoint, settings_,
                      {settings_.limits.manifest_bytes, settings_.limits.manifest_total_s}, download);
    if (!status) {
      last_error = "No pudimos buscar actualizaciones: " + status.error();
      continue;
    }
    // 204 means the endpoint has nothing to offer.
    if (*status == 204) return std::optional<UpdateManifest>();
    if (*status < 200 || *status >= 300) {
      last_error = "No pudimos buscar actualizaciones: el servidor respondió " + std::to_string(*status);
      continue;
    }
    auto manifest = parse_update_manifest(
        std::string_view(reinterpret_cast<const char*>(download.body.data()), download.body.size()));
    if (!manifest) return std::unexpected(manifest.error());
    // Only a strictly newer version is offered; an equal one, even with other build data, counts
    // as no update.
    if (manifest->version > settings_.current_version) return std::optional(std::move(*manifest));
    return std::optional<UpdateManifest>();
  }
  // Only the last endpoint's failure is reported.
  return std::unexpected(last_error);
}

std::expected<Bytes, std::string> UpdaterEngine::download(
    const UpdateManifest& update, const std::function<void(const DownloadEvent&)>& on_event) const {
  auto key = parse_minisign_public_key(settings_.pubkey);
  if (!key) return std::unexpected(key.error());
  Download download;
  download.on_event = &on_event;
  auto status = get(update.url, settings_,
                    {settings_.limits.artifact_bytes, settings_.limits.artifact_total_s}, download);
  if (!status) return std::unexpected("No pudimos descargar la actualización: " + status.error());
  if (*status < 200 || *status >= 300)
    return std::unexpected("No pudimos descargar la actualización: el servidor respondió " +
                           std::to_string(*status));
  // Covers 2xx answers whose headers never led to start(); the started flag keeps the event from
  // firing twice.
  download.start();  // a body-less answer still announces itself before it finishes
  // Events fire before the check below, so a listener may see Finished for bytes that are then
  // rejected.
  if (on_event) on_event({DownloadEvent::Kind::Finished, std::nullopt, 0});
  // Nothing is written before the signature holds.
  if (auto verified = verify_minisign(*key, update.signature, download.body); !verified)
    return std::unexpected(verified.error());
  return std::move(download.body);
}

std::expected<void, std::string> UpdaterEngine::install(std::span<const std::uint8_t> verified) const {
  return replace_executable(settings_.executable, verified);
}

std::expected<void, std::string> UpdaterEngine::download_and_install(
    const UpdateManifest& update, const std::function<void(const DownloadEvent&)>& on_event) const {
  // install runs only on bytes that download has already checked against the signature.
  auto bytes = download(update, on_event);
  if (!bytes) return std::unexpected(bytes.error());
  return install(*bytes);
}

}  // namespace trelvik::shell::plugins
