#pragma once

#include <string_view>

#include "lib/command_call.h"

namespace trelvik::lib {

// The bridge's reply forms: JSON null for "no value", true/false, a compact JSON value as
// written, raw bytes, and a failure carrying its text as a JSON string.
CommandReply null_reply();
CommandReply bool_reply(bool value);
CommandReply string_reply(std::string_view text);
CommandReply error_reply(std::string_view text);

}  // namespace trelvik::lib
