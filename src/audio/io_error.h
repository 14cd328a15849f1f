#pragma once

#include <string>
#include <system_error>

namespace trelvik::audio {

// The text of an operating-system error as the engine appends it to its messages: the message a
// Spanish system gives, then " (os error N)", e.g. "No queda espacio en el dispositivo (os error
// 28)", whatever the machine's locale. An error of another kind gets the general cause alone.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace trelvik::audio
