#include "shell/plugins/http/http_plugin.h"

#include <memory>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/plugins/http/fetch_request.h"
#include "shell/plugins/plugin_call.h"
#include "util/json_writer.h"

namespace trelvik::shell::plugins {
namespace {

std::string response_json(const FetchResponse& head, std::uint64_t rid) {
  json::Writer w;
  w.begin_object();
  w.member("status", static_cast<std::int64_t>(head.status));
  w.member("statusText", head.status_text);
  w.member("url", head.url);
  w.key("headers").begin_array();
  for (const auto& [name, value] : head.headers) w.begin_array().string(name).string(value).end_array();
  w.end_array();
  w.member("rid", rid);
  w.end_object();
  return std::move(w).take();
}

}  // namespace

std::expected<void, std::string> HttpPlugin::init(App& app, const nlohmann::json&) {
  auto scope = HttpScope::from_patterns(app.context().http_scope);
  if (!scope) return std::unexpected(scope.error());
  engine_ = std::make_unique<FetchEngine>(std::move(*scope), transport_);
  return {};
}

bool HttpPlugin::handle(App&, lib::CommandCall&& call) {
  const std::string& c = call.name;
  if (c != "fetch" && c != "fetch_send" && c != "fetch_read_body" && c != "fetch_cancel" &&
      c != "fetch_cancel_body")
    return false;
  // Every failure the page can cause is an error reply; only an allocation failure throws, and
  // it must not leave through the ipc: scheme handler (a C callback). The call then stays
  // unanswered, and its request ends with its page.
  try {
    answer(std::move(call));
  } catch (...) {
  }
  return true;
}

void HttpPlugin::answer(lib::CommandCall&& call) {
  const std::string c = call.name;  // a copy: the call moves on below
  auto args = call_arguments(call);
  if (!args) return respond_error(call, args.error());
  if (c == "fetch") {
    auto request = fetch_request_from(*args);
    auto id = request ? engine_->fetch(std::move(*request), call.window_label)
                      : std::expected<std::uint64_t, std::string>(std::unexpected(request.error()));
    if (id) respond_json(call, std::to_string(*id));
    else respond_error(call, id.error());
    return;
  }
  auto rid = id_argument(*args, "rid", c);
  if (!rid) return respond_error(call, rid.error());
  // The engine answers from its worker threads; the reply is finished on the main thread.
  auto shared = std::make_shared<lib::CommandCall>(std::move(call));
  if (c == "fetch_send") {
    engine_->send(*rid, [shared, id = *rid](std::expected<FetchResponse, std::string> head) {
      if (head) respond_json(*shared, response_json(*head, id));
      else respond_error(*shared, head.error());
    });
  } else if (c == "fetch_read_body") {
    engine_->read_body(*rid, [shared](std::expected<BodyChunk, std::string> chunk) {
      if (!chunk) return respond_error(*shared, chunk.error());
      Bytes reply = std::move(chunk->data);
      reply.push_back(chunk->last ? 1 : 0);
      shared->respond(lib::CommandReply::raw(std::move(reply)));
    });
  } else {
    engine_->cancel(*rid);
    respond_null(*shared);
  }
}

void HttpPlugin::page_gone(App&, std::string_view window_label) {
  if (engine_) engine_->release_owner(std::string(window_label));
}

}  // namespace trelvik::shell::plugins
