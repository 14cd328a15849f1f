#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

namespace trelvik::shell {

// Far above any command's arguments (the largest are the HTTP plug-in's request bodies, which
// have a smaller cap of their own).
inline constexpr std::size_t kIpcBodyLimit = 64 * 1024 * 1024;

// Why a call's body was not taken: the status and the text the call is answered with.
struct BodyRefusal {
  int status;
  std::string text;
};

// "The call {command} sent more than 64 MiB of arguments".
std::string body_too_large_text(std::string_view command);

// The body of one ipc: call, read to its end but only up to the cap: a larger one is refused
// (413) without keeping what came, and one whose reading fails is refused (400) rather than
// passed on cut short.
std::expected<std::vector<std::uint8_t>, BodyRefusal> read_call_body(GInputStream* stream,
                                                                      std::string_view command);

}  // namespace trelvik::shell
