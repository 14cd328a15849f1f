#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace trelvik::platform::windows {

// Opens a connection of our own to the X server named `display_name` (as in $DISPLAY), sends
// the first message of the X handshake and waits at most `limit` for any answer; a refusal for
// want of credentials counts as an answer. Xlib waits for the server's answer without a time
// limit, so a server that accepts connections but has stopped answering (stopped, hung) is
// caught here, before Xlib makes its own connection. The reason when there was no answer.
std::expected<void, std::string> probe_x_server(const std::string& display_name,
                                                std::chrono::milliseconds limit);

}  // namespace trelvik::platform::windows
