/*
 * Reads one ipc: call's request body from a GIO stream into memory. It refuses the body with an
 * HTTP status and a text naming the command when reading fails or the body passes kIpcBodyLimit.
 */
#include "shell/ipc_body.h"

namespace trelvik::shell {

namespace {

std::string body_unreadable_text(std::string_view command, std::string_view reason) {
  return "The arguments of the call " + std::string(command) + " could not be read: " +
         std::string(reason);
}

}  // namespace

std::string body_too_large_text(std::string_view command) {
  return "The call " + std::string(command) + " sent more than " +
         std::to_string(kIpcBodyLimit / (1024 * 1024)) + " MiB of arguments";
}

std::expected<std::vector<std::uint8_t>, BodyRefusal> read_call_body(GInputStream* stream,
                                                                      std::string_view command) {
  std::vector<std::uint8_t> body;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
    if (n < 0) {
      // A failed read that leaves no GError gives an empty reason, so the text ends after the
      // colon.
      BodyRefusal refused{400, body_unreadable_text(command, error ? error->message : "")};
      g_clear_error(&error);
      return std::unexpected(std::move(refused));
    }
    if (n == 0) return body;
    // The cap is checked before appending, so the vector never grows past it: a body of exactly 64
    // MiB is kept, and one more byte is refused.
    if (body.size() + static_cast<std::size_t>(n) > kIpcBodyLimit)
      return std::unexpected(BodyRefusal{413, body_too_large_text(command)});
    body.insert(body.end(), chunk, chunk + n);
  }
}

}  // namespace trelvik::shell
