#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trelvik::shell::plugins {

using Bytes = std::vector<std::uint8_t>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the page asks the HTTP plug-in to send.
struct FetchRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<Bytes> body;
  std::optional<long> connect_timeout_ms;
  int max_redirections = 20;
};

// The final response's head, handed to the page before its body.
struct FetchResponse {
  long status = 0;
  std::string status_text;
  std::string url;  // after the redirects that were followed
  HeaderList headers;
};

// How connections are made. Production leaves it empty; tests route every connection to a
// server on loopback and trust its certificate.
struct TransportSettings {
  std::vector<std::string> connect_to;  // libcurl CONNECT_TO entries
  std::string ca_file;
};

// A piece of a response body; `last` marks the end of the body.
struct BodyChunk {
  Bytes data;
  bool last = false;
};

}  // namespace trelvik::shell::plugins
