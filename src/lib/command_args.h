#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/command_call.h"

namespace trelvik::lib {

// The argument object of one call, read key by key. Every failure is the text the page gets:
// "invalid args `KEY` for command `NAME`: CAUSE". Keys a command does not ask for are ignored.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const CommandPayload& payload);
  CommandArgs(CommandArgs&&) noexcept;
  CommandArgs& operator=(CommandArgs&&) noexcept;
  ~CommandArgs();

  // Only JSON true and false.
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // Only a JSON string (the empty one included).
  std::expected<std::string, std::string> text(std::string_view key) const;
  // An absent key or null is none; otherwise only a JSON string.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;

 private:
  // The value under `key`: none when absent, or the cause when the payload cannot hold keys.
  std::expected<const nlohmann::json*, std::string> find(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view cause) const;
  std::string missing(std::string_view key) const;

  std::string command_;
  bool bytes_payload_ = false;
  std::unique_ptr<nlohmann::json> value_;  // the parsed payload; null when it did not parse
  std::string parse_error_;
};

// What `start_recording` takes, in the order it is read.
struct StartRecordingArgs {
  bool include_system_audio = false;
  std::optional<std::string> microphone;
  std::optional<std::string> application_window;
  bool trim_silence = false;
};

// What `read_recording`, `save_recording` and `discard_recording` take.
struct RecordingIdArgs {
  std::string id;
};

std::expected<StartRecordingArgs, std::string> read_start_recording_args(const CommandArgs& args);
std::expected<RecordingIdArgs, std::string> read_recording_id_args(const CommandArgs& args);

// How the JSON reader names a value of the wrong type, e.g. "invalid type: string \"true\",
// expected a boolean".
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

}  // namespace trelvik::lib
