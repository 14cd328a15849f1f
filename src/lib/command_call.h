#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "lib/reply_file.h"

namespace trelvik::lib {

using Bytes = std::vector<std::uint8_t>;

// What the page sent with a call: a JSON text (normally an object of camelCase arguments) or a
// raw byte payload.
using CommandPayload = std::variant<std::string, Bytes>;

// The answer to one call. `ok` false rejects the page's promise; the body is then a JSON string
// holding the error text. A raw reply (read_recording) arrives on the page as an ArrayBuffer,
// whether its bytes are in memory or read from an open file as they are sent.
struct CommandReply {
  bool ok = true;
  std::variant<std::string, Bytes, ReplyFile> body;  // JSON text, raw bytes, or a file's bytes

  static CommandReply json(std::string text) { return {true, std::move(text)}; }
  static CommandReply raw(Bytes bytes) { return {true, std::move(bytes)}; }
  static CommandReply raw_file(ReplyFile file) { return {true, std::move(file)}; }
  static CommandReply error_json(std::string json_string) { return {false, std::move(json_string)}; }
};

// One incoming call from a web view, as the shell hands it to the program's command handler.
// `respond` must be called exactly once, from any thread; the shell finishes the reply on the
// main thread.
struct CommandCall {
  std::string name;
  CommandPayload payload;
  std::string window_label;  // the calling window ("main")
  std::move_only_function<void(CommandReply)> respond;
};

// The program's handler for every call that is not a plug-in command. Answers false when it
// does not know the name (the call is then dropped and the shell answers "Command {} not found").
using CommandHandler = std::function<bool(CommandCall&&)>;

}  // namespace trelvik::lib
