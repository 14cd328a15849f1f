/*
 * Reads one call's JSON payload key by key for the command handlers. The constructor parses the
 * payload once: a byte payload only sets a flag, and a parse failure keeps the error text with
 * `value_` left null. `find` is the shared gate that every typed reader goes through. It turns a
 * byte payload or a parse failure into the failure for any key asked, and answers nullptr for an
 * absent key or a non-object payload. The typed readers then decide whether nullptr means
 * "missing" or "none", check the JSON type strictly, and pass every cause through `invalid` so the
 * text names the key and the command.
 */
#include "lib/command_args.h"

#include <string>
#include <memory>

#include <nlohmann/json.hpp>

#include "util/json_writer.h"

namespace trelvik::lib {
namespace {

// How a value is named in a type mismatch.
std::string describe(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  // Each JSON kind gets its own wording. A discarded value falls out of the switch to "unknown
  // value".
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // nlohmann stores a non-negative integer it parses as number_unsigned, so -5 is described here
    // and 5 on the next case.
    case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + json::format_double(value.get<double>()) + "`";
    case Type::string: {
      std::string quoted;
      json::append_escaped(quoted, value.get_ref<const std::string&>());
      return "string " + quoted;
    }
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
  }
  return "unknown value";
}

}  // namespace

// For example, a JSON string given where a boolean is wanted becomes "invalid type: string …,
// expected a boolean", with the string escaped as `describe` writes it.
std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

CommandArgs::CommandArgs(std::string_view command, const CommandPayload& payload)
    : command_(command) {
  // A byte payload is never parsed, so every later lookup fails with the byte-payload cause.
  if (std::holds_alternative<Bytes>(payload)) {
    bytes_payload_ = true;
    return;
  }
  try {
    // Malformed or empty text makes `parse` throw a json::exception. `value_` then stays null and
    // `find` reports this text for whichever key is asked first.
    value_ = std::make_unique<nlohmann::json>(nlohmann::json::parse(std::get<std::string>(payload)));
  } catch (const nlohmann::json::exception& e) {
    parse_error_ = e.what();
  }
}

// These are defaulted here rather than in the header, because unique_ptr<nlohmann::json> needs the
// complete type and the header only sees json_fwd.
CommandArgs::CommandArgs(CommandArgs&&) noexcept = default;
CommandArgs& CommandArgs::operator=(CommandArgs&&) noexcept = default;
CommandArgs::~CommandArgs() = default;

std::string CommandArgs::invalid(std::string_view key, std::string_view cause) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
         std::string(cause);
}

std::string CommandArgs::missing(std::string_view key) const {
  // For key "id" of read_recording this gives "invalid args `id` for command `read_recording`:
  // command read_recording missing required key id".
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

std::expected<const nlohmann::json*, std::string> CommandArgs::find(std::string_view key) const {
  if (bytes_payload_)
    return std::unexpected(invalid(key, "command " + command_ + " expected a value for key " +
                                            std::string(key) +
                                            " but the IPC call used a bytes payload"));
  if (!value_) return std::unexpected(invalid(key, parse_error_));
  // A payload that is not an object holds no keys at all.
  if (!value_->is_object()) return nullptr;
  auto it = value_->find(key);
  if (it == value_->end()) return nullptr;
  return &*it;
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(std::move(value.error()));
  // nullptr covers both an absent key and a payload that is not an object, so either is reported
  // as a missing required key.
  if (*value == nullptr) return std::unexpected(missing(key));
  // The type check is strict: the string "true" or the number 1 is rejected with a type-mismatch
  // cause.
  if (!(*value)->is_boolean()) return std::unexpected(invalid(key, type_mismatch(**value, "a boolean")));
  return (*value)->get<bool>();
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value == nullptr) return std::unexpected(missing(key));
  if (!(*value)->is_string()) return std::unexpected(invalid(key, type_mismatch(**value, "a string")));
  return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(
    std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(std::move(value.error()));
  // An explicit JSON null is treated exactly like an absent key.
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>{};
  if (!(*value)->is_string()) return std::unexpected(invalid(key, type_mismatch(**value, "a string")));
  return std::optional<std::string>((*value)->get<std::string>());
}

// Fields are read in this order, and the first failure is returned with later keys left unread.
// Both booleans are required, while the two texts may be absent or null.
std::expected<StartRecordingArgs, std::string> read_start_recording_args(const CommandArgs& args) {
  StartRecordingArgs out;
  auto include = args.boolean("includeSystemAudio");
  if (!include) return std::unexpected(std::move(include.error()));
  out.include_system_audio = *include;
  auto microphone = args.optional_text("microphone");
  if (!microphone) return std::unexpected(std::move(microphone.error()));
  out.microphone = std::move(*microphone);
  auto window = args.optional_text("applicationWindow");
  if (!window) return std::unexpected(std::move(window.error()));
  out.application_window = std::move(*window);
  auto trim = args.boolean("trimSilence");
  if (!trim) return std::unexpected(std::move(trim.error()));
  out.trim_silence = *trim;
  return out;
}

std::expected<RecordingIdArgs, std::string> read_recording_id_args(const CommandArgs& args) {
  auto id = args.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  return RecordingIdArgs{std::move(*id)};
}

}  // namespace trelvik::lib
