#include "shell/ipc_protocol.h"

#include <atomic>
#include <memory>
#include <string>

#include <libsoup/soup.h>

#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/call_dispatch.h"
#include "shell/main_thread.h"
#include "shell/scheme_response.h"

namespace trelvik::shell {

namespace {

const std::vector<std::pair<std::string, std::string>>& cors_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers{
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "POST"},
      {"Access-Control-Allow-Headers", "Content-Type"},
      {"Access-Control-Expose-Headers", "Content-Type"},
  };
  return headers;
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
    response.file = std::move(std::get<lib::ReplyFile>(reply.body));
  }
  return response;
}

// Holds the request until the call is answered; a call dropped without an answer is rejected
// instead of leaving the page's promise pending forever.
class Responder {
 public:
  explicit Responder(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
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
    post_to_main([request, reply = std::move(reply)]() mutable {
      finish_scheme_request(request, reply_response(std::move(reply)));
      g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return body;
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

// The label of the window whose web view sent the request, or "" for an unknown view.
std::string calling_window(App& app, WebKitWebView* view) {
  for (const auto& [label, window] : app.internals().windows)
    if (window->web_view() == view) return label;
  return {};
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  App& app = *static_cast<App*>(user_data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view verb = method ? method : "GET";
  if (verb == "OPTIONS") {
    finish_scheme_request(request, {204, "", cors_headers(), {}});
    return;
  }
  if (verb != "POST") {
    finish_scheme_request(request, {405, "text/plain", cors_headers(), {}});
    return;
  }

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  const bool from_app = page && is_app_page(page);

  auto body = read_body(request);
  lib::CommandCall call;
  call.name = command_name(request);
  if (is_bytes_payload(request))
    call.payload = std::move(body);
  else
    call.payload = std::string(body.begin(), body.end());
  call.window_label = calling_window(app, view);
  auto responder = std::make_shared<Responder>(request);
  call.respond = [responder](lib::CommandReply reply) { responder->answer(std::move(reply)); };
  dispatch_call(app, std::move(call), from_app);
}

}  // namespace

void register_ipc_protocol(WebKitWebContext* context, App& app) {
  webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), serve, &app,
                                         nullptr);
}

}  // namespace trelvik::shell
