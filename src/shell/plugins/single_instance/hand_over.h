#pragma once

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

// The hand-over text: the working directory and every argument joined by "|", ended by a zero
// byte. An argument holding "|" therefore arrives split in two.
std::string encode_hand_over(const HandOver& hand_over);
// Reads the text back (without its zero byte): first piece the directory, the rest argv.
HandOver decode_hand_over(std::string_view text);

// The working directory as text; empty when it cannot be read or is not valid UTF-8.
std::string working_directory_text();

}  // namespace trelvik::shell::plugins
