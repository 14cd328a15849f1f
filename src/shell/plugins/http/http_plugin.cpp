#include "shell/plugins/http/http_plugin.h"

#include <memory>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/plugins/plugin_call.h"
#include "util/json_writer.h"

namespace trelvik::shell::plugins {
namespace {

using Json = nlohmann::json;

std::expected<FetchRequest, std::string> request_from(const Json& args) {
  auto config = args.find("clientConfig");
  if (config == args.end() || !config->is_object())
    return std::unexpected(std::string("command fetch needs `clientConfig`"));
  FetchRequest request;
  request.method = config->value("method", std::string("GET"));
  for (auto& c : request.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!config->contains("url") || !(*config)["url"].is_string())
    return std::unexpected(std::string("command fetch needs the text `url`"));
  request.url = (*config)["url"].get<std::string>();
  if (auto headers = config->find("headers"); headers != config->end() && !headers->is_null()) {
    if (!headers->is_array()) return std::unexpected(std::string("las cabeceras no son válidas"));
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return std::unexpected(std::string("las cabeceras no son válidas"));
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (auto data = config->find("data"); data != config->end() && !data->is_null()) {
    if (!data->is_array()) return std::unexpected(std::string("el cuerpo de la solicitud no es válido"));
    Bytes body;
    body.reserve(data->size());
    for (const auto& b : *data) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return std::unexpected(std::string("el cuerpo de la solicitud no es válido"));
      body.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    request.body = std::move(body);
  }
  if (auto timeout = config->find("connectTimeout"); timeout != config->end() && timeout->is_number_unsigned())
    request.connect_timeout_ms = timeout->get<long>();
  if (auto max = config->find("maxRedirections"); max != config->end() && max->is_number_unsigned())
    request.max_redirections = max->get<int>();
  return request;
}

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
  const std::string c = call.name;  // a copy: the call moves on below
  if (c != "fetch" && c != "fetch_send" && c != "fetch_read_body" && c != "fetch_cancel" &&
      c != "fetch_cancel_body")
    return false;
  auto args = call_arguments(call);
  if (!args) {
    respond_error(call, args.error());
    return true;
  }
  if (c == "fetch") {
    auto request = request_from(*args);
    auto id = request ? engine_->fetch(std::move(*request))
                      : std::expected<std::uint64_t, std::string>(std::unexpected(request.error()));
    if (id) respond_json(call, std::to_string(*id));
    else respond_error(call, id.error());
    return true;
  }
  auto rid = id_argument(*args, "rid", c);
  if (!rid) {
    respond_error(call, rid.error());
    return true;
  }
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
  return true;
}

}  // namespace trelvik::shell::plugins
