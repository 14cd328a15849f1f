/*
 * Builds the reply forms: fixed JSON texts for null and the booleans, and escaped JSON strings for
 * text. Only error_reply sets `ok` false, which rejects the page's promise.
 */
#include "lib/command_reply.h"

#include <string>

#include "util/json_writer.h"

namespace trelvik::lib {

CommandReply null_reply() { return CommandReply::json("null"); }

CommandReply bool_reply(bool value) { return CommandReply::json(value ? "true" : "false"); }

CommandReply string_reply(std::string_view text) {
  std::string quoted;
  json::append_escaped(quoted, text);
  return CommandReply::json(std::move(quoted));
}

CommandReply error_reply(std::string_view text) {
  std::string quoted;
  json::append_escaped(quoted, text);
  return CommandReply::error_json(std::move(quoted));
}

}  // namespace trelvik::lib
