#pragma once

#include <memory>

#include "shell/plugin.h"
#include "shell/plugins/http/fetch_engine.h"

namespace trelvik::shell::plugins {

// plugin:http|fetch, fetch_send, fetch_read_body, fetch_cancel, fetch_cancel_body: the page's
// requests, sent by libcurl only to the URLs of the configuration's HTTP scope.
//   fetch {clientConfig: {method, url, headers: [[name, value]...], data: [bytes] | null,
//          connectTimeout?, maxRedirections?}}            -> request id
//   fetch_send {rid}        -> {status, statusText, url, headers: [[name, value]...], rid}
//   fetch_read_body {rid}   -> raw bytes: the next piece of the body and one last byte,
//                              1 at the end of the body, else 0
//   fetch_cancel {rid}, fetch_cancel_body {rid} -> null; the request ends at once
// A request is refused before anything is sent when its method is not an HTTP token, it sets
// Host, Content-Length, Transfer-Encoding or Connection, or its body is over 16 MiB. A request
// the page leaves unattended for a minute, or whose page went away, is cancelled.
class HttpPlugin final : public Plugin {
 public:
  HttpPlugin() = default;
  // For tests: connections routed to a loopback server.
  explicit HttpPlugin(TransportSettings transport) : transport_(std::move(transport)) {}

  std::string_view name() const override { return "http"; }
  std::expected<void, std::string> init(App& app, const nlohmann::json& settings) override;
  bool handle(App& app, lib::CommandCall&& call) override;
  // Its requests end with their page: none outlives the page that asked.
  void page_gone(App& app, std::string_view window_label) override;

 private:
  void answer(lib::CommandCall&& call);

  TransportSettings transport_;
  std::unique_ptr<FetchEngine> engine_;
};

}  // namespace trelvik::shell::plugins
