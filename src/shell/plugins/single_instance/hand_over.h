#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::shell::plugins {

// What a later start hands to the running instance: its working directory and its command
// line, program path first.
struct HandOver {
  std::string cwd;
  std::vector<std::string> argv;
};

// The largest hand-over the running instance reads; a longer one is refused.
inline constexpr std::size_t kMaxHandOverBytes = std::size_t{1} << 20;

// The hand-over on the wire: the number of texts that follow (the working directory, then every
// argument), then each text preceded by its length in bytes; the numbers are 32-bit unsigned,
// most significant byte first. Texts may hold any byte ("|", line ends, invalid UTF-8 alike).
std::string encode_hand_over(const HandOver& hand_over);

// Reads what has arrived so far: the hand-over once it is all there, none while more is to come,
// or an error when the bytes cannot be one (no working directory, a length past the limit, or
// bytes after its end).
std::expected<std::optional<HandOver>, std::string> decode_hand_over(std::string_view bytes);

// The working directory as text; empty when it cannot be read or is not valid UTF-8.
std::string working_directory_text();

}  // namespace trelvik::shell::plugins
