#pragma once

#include <string>
#include <system_error>

namespace trelvik::audio {

// The text of an operating-system error as the engine appends it to its messages: the system's
// own message, then " (os error N)", e.g. "No space left on device (os error 28)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace trelvik::audio
