/*
 * Helpers shared by the plugins' command handlers: call_arguments turns a call's text payload into
 * a JSON object, string_argument and id_argument pull required members out of it with the error
 * text the page sees, and the respond_* functions answer the call with JSON, null or an error
 * reply.
 */
#include "shell/plugins/plugin_call.h"

#include "shell/call_dispatch.h"

namespace trelvik::shell::plugins {

std::expected<nlohmann::json, std::string> call_arguments(const lib::CommandCall& call) {
  // A payload that is not text is refused with the same error as text that is not an object.
  const auto* text = std::get_if<std::string>(&call.payload);
  if (!text) return std::unexpected("command " + call.name + " expected a JSON object");
  if (text->empty()) return nlohmann::json::object();
  // Parsing with exceptions off gives a discarded value on bad JSON; valid JSON that is not an
  // object, such as "[1]" or "3", is refused as well.
  auto args = nlohmann::json::parse(*text, nullptr, false);
  if (args.is_discarded() || !args.is_object())
    return std::unexpected("command " + call.name + " expected a JSON object");
  return args;
}

std::expected<std::string, std::string> string_argument(const nlohmann::json& args, const char* key,
                                                        std::string_view command) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return std::unexpected("command " + std::string(command) + " needs the text `" + key + "`");
  return it->get<std::string>();
}

std::expected<std::uint64_t, std::string> id_argument(const nlohmann::json& args, const char* key,
                                                      std::string_view command) {
  auto it = args.find(key);
  // Only non-negative integers pass: -1, 1.5 and "7" all get the "needs the number" error.
  if (it == args.end() || !it->is_number_unsigned())
    return std::unexpected("command " + std::string(command) + " needs the number `" + key + "`");
  return it->get<std::uint64_t>();
}

void respond_json(lib::CommandCall& call, std::string json_text) {
  call.respond(lib::CommandReply::json(std::move(json_text)));
}

void respond_null(lib::CommandCall& call) { respond_json(call, "null"); }

void respond_error(lib::CommandCall& call, std::string_view text) { call.respond(error_reply(text)); }

}  // namespace trelvik::shell::plugins
