#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/command_call.h"

namespace trelvik::shell::plugins {

// The JSON object a page call carries (an empty payload counts as {}).
std::expected<nlohmann::json, std::string> call_arguments(const lib::CommandCall& call);

// A required member of the arguments, with the error the page sees when it is missing.
std::expected<std::string, std::string> string_argument(const nlohmann::json& args, const char* key,
                                                        std::string_view command);
std::expected<std::uint64_t, std::string> id_argument(const nlohmann::json& args, const char* key,
                                                      std::string_view command);

void respond_json(lib::CommandCall& call, std::string json_text);
void respond_null(lib::CommandCall& call);
void respond_error(lib::CommandCall& call, std::string_view text);

}  // namespace trelvik::shell::plugins
