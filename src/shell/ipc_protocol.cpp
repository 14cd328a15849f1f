#include "shell/ipc_protocol.h"

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <libsoup/soup.h>

#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/call_dispatch.h"
#include "shell/file_handover.h"
#include "shell/handover_protocol.h"
#include "shell/ipc_body.h"
#include "shell/main_thread.h"
#include "shell/navigation_policy.h"
#include "shell/scheme_response.h"

namespace trelvik::shell {

namespace {

// A file reply names what its call answers when its bytes cannot be delivered whole after the
// command answered (the bridge rejects with it), percent-encoded: header values are bytes.
constexpr std::string_view kFailureHeader = "Trelvik-Failure-Text";

// Only the application's own page may read what ipc: answers; no other origin is granted.
const std::vector<std::pair<std::string, std::string>>& cors_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers{
      {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
      {"Access-Control-Allow-Methods", "POST"},
      {"Access-Control-Allow-Headers", "Content-Type, " + std::string(handover::kRequestHeader)},
      {"Access-Control-Expose-Headers", "Content-Type, " + std::string(kFailureHeader)},
      {"Vary", "Origin"},
  };
  return headers;
}

std::vector<std::pair<std::string, std::string>> file_reply_headers(const lib::ReplyFile& file) {
  auto headers = cors_headers();
  if (file.failure_text().empty()) return headers;
  char* escaped = g_uri_escape_string(file.failure_text().c_str(), nullptr, FALSE);
  headers.emplace_back(std::string(kFailureHeader), escaped ? escaped : "");
  g_free(escaped);
  return headers;
}

// A file reply the page can claim from its extension: only the token travels on the scheme.
// Nothing when the file cannot be handed over; it is streamed then. The descriptor goes to the
// view's current document, so a view that has meanwhile left the application's origin gets the
// streamed reply (which only the calling document can read) instead.
std::optional<SchemeResponse> handover_response(WebKitWebView* view, lib::CommandReply& reply) {
  auto* file = std::get_if<lib::ReplyFile>(&reply.body);
  if (!reply.ok || !file || !view) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_origin_uri(uri)) return std::nullopt;
  auto token = hand_over_file(view, *file);
  if (!token) return std::nullopt;
  SchemeResponse response;
  response.status = 200;
  response.headers = file_reply_headers(*file);
  response.content_type = std::string(handover::kReplyType);
  response.body.assign(token->begin(), token->end());
  return response;
}

SchemeResponse reply_response(lib::CommandReply reply) {
  SchemeResponse response;
  response.status = reply.ok ? 200 : 400;
  response.headers = cors_headers();
  if (auto* text = std::get_if<std::string>(&reply.body)) {
    response.content_type = "application/json";
    response.body.assign(text->begin(), text->end());
  } else if (auto* bytes = std::get_if<lib::Bytes>(&reply.body)) {
    response.content_type = "application/octet-stream";
    response.body = std::move(*bytes);
  } else {
    response.content_type = "application/octet-stream";
    response.headers = file_reply_headers(std::get<lib::ReplyFile>(reply.body));
    response.file = std::move(std::get<lib::ReplyFile>(reply.body));
  }
  return response;
}

// The label of the window whose web view sent the request, or "" for an unknown view.
std::string calling_window(App& app, WebKitWebView* view) {
  for (const auto& [label, window] : app.internals().windows)
    if (window->web_view() == view) return label;
  return {};
}

// The view that sent `request` while it is one of the program's windows; main thread only.
WebKitWebView* program_view(App& app, WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  return calling_window(app, view).empty() ? nullptr : view;
}

// Holds the request until the call is answered; a call dropped without an answer is rejected
// instead of leaving the page's promise pending forever. With `handover`, a file reply is handed
// to the calling view's page instead of streamed, if that view is still one of the program's.
class Responder {
 public:
  Responder(WebKitURISchemeRequest* request, App& app, bool handover)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        app_(app.weak_from_this()),
        handover_(handover) {}
  ~Responder() {
    if (!answered_.exchange(true)) finish(error_reply("the call ended without an answer"));
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void answer(lib::CommandReply reply) {
    if (!answered_.exchange(true)) finish(std::move(reply));
  }

 private:
  void finish(lib::CommandReply reply) {
    WebKitURISchemeRequest* request = request_;
    request_ = nullptr;
    post_to_main([request, app = app_, wants = handover_, reply = std::move(reply)]() mutable {
      auto running = wants ? app.lock() : nullptr;
      WebKitWebView* view = running ? program_view(*running, request) : nullptr;
      auto handed = handover_response(view, reply);
      finish_scheme_request(request,
                            handed ? std::move(*handed) : reply_response(std::move(reply)));
      g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request_;
  std::weak_ptr<App> app_;
  bool handover_;
  std::atomic<bool> answered_{false};
};

std::expected<std::vector<std::uint8_t>, BodyRefusal> read_capped_body(
    WebKitURISchemeRequest* request, std::string_view command) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return std::vector<std::uint8_t>();
  auto body = read_call_body(stream, command);
  g_object_unref(stream);
  return body;
}

const char* request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  return headers ? soup_message_headers_get_one(headers, name) : nullptr;
}

// A body announced larger than the cap is refused before anything of it is read.
bool announced_too_large(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers || soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH)
    return false;
  return soup_message_headers_get_content_length(headers) > static_cast<goffset>(kIpcBodyLimit);
}

std::string command_name(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view raw = path ? path : "";
  if (raw.starts_with('/')) raw.remove_prefix(1);
  char* unescaped = g_uri_unescape_string(std::string(raw).c_str(), nullptr);
  std::string name = unescaped ? unescaped : "";
  g_free(unescaped);
  return name;
}

bool is_bytes_payload(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return false;
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  return type && std::string_view(type) == "application/octet-stream";
}

SchemeResponse refusal(int status, std::string_view text) {
  return {status, "text/plain; charset=utf-8", {}, {text.begin(), text.end()}};
}

// Each request is judged by the origin that sent it (its Origin header, which a page cannot
// set), never by the view's current address: that changes to a navigation's target while the
// old document still runs.
void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  App& app = *static_cast<App*>(user_data);
  const char* origin = request_header(request, "Origin");
  const bool from_app = origin && is_app_origin(origin);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view verb = method ? method : "GET";
  if (verb == "OPTIONS") {
    if (from_app) finish_scheme_request(request, {204, "", cors_headers(), {}});
    else finish_scheme_request(request, refusal(403, "forbidden"));
    return;
  }
  if (verb != "POST") {
    finish_scheme_request(request, refusal(405, "method not allowed"));
    return;
  }

  lib::CommandCall call;
  call.name = command_name(request);
  call.window_label = calling_window(app, webkit_uri_scheme_request_get_web_view(request));
  if (from_app) {
    std::expected<std::vector<std::uint8_t>, BodyRefusal> body =
        std::unexpected(BodyRefusal{413, body_too_large_text(call.name)});
    if (!announced_too_large(request)) body = read_capped_body(request, call.name);
    if (!body) {
      SchemeResponse response = reply_response(error_reply(body.error().text));
      response.status = body.error().status;
      finish_scheme_request(request, std::move(response));
      return;
    }
    if (is_bytes_payload(request))
      call.payload = std::move(*body);
    else
      call.payload = std::string(body->begin(), body->end());
  }
  // Asked for only by a bridge whose page has the extension's claim; a foreign page's call never
  // reaches a command that could answer with a file.
  const std::string handover_header(handover::kRequestHeader);
  const bool wants_handover = from_app && request_header(request, handover_header.c_str());
  auto responder = std::make_shared<Responder>(request, app, wants_handover);
  call.respond = [responder](lib::CommandReply reply) { responder->answer(std::move(reply)); };
  // A foreign page's call is answered with its refusal; its body is never read.
  dispatch_call(app, std::move(call), from_app);
}

}  // namespace

void register_ipc_protocol(WebKitWebContext* context, App& app) {
  webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), serve, &app,
                                         nullptr);
}

}  // namespace trelvik::shell
