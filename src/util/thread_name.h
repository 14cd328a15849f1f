#pragma once

#include <string>
#include <string_view>

namespace trelvik {

// Names the calling thread. Linux keeps only 15 bytes of a thread's name, so the system gets
// the first 15 bytes (cut on a character boundary) while diagnostics keep the full name.
void set_current_thread_name(std::string_view name);

// The full name given to the calling thread, or "" when it was never named.
const std::string& current_thread_name();

// The part of `name` the system keeps: at most 15 bytes, never splitting a UTF-8 character.
std::string system_thread_name(std::string_view name);

}  // namespace trelvik
