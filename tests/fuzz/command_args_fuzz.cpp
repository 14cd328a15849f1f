// The argument handling of the commands, fed whatever a page could send: any payload text or
// bytes, for each argument form. Every outcome must be a value or an argument error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/recordings_storage.h"
#include "lib/command_args.h"

namespace {

constexpr std::string_view kCommands[] = {"start_recording", "read_recording", "save_recording",
                                          "discard_recording"};

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_argument_error(const std::string& text, std::string_view command) {
  const std::string tail = std::string("` for command `") + std::string(command) + "`: ";
  return text.starts_with("invalid args `") && text.find(tail) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the command and whether the call carries bytes instead of JSON.
  const std::uint8_t selector = data[0];
  const std::string_view command = kCommands[selector % std::size(kCommands)];
  const char* text = reinterpret_cast<const char*>(data + 1);
  trelvik::lib::CommandPayload payload =
      (selector & 0x80) ? trelvik::lib::CommandPayload(trelvik::lib::Bytes(data + 1, data + size))
                        : trelvik::lib::CommandPayload(std::string(text, size - 1));
  const trelvik::lib::CommandArgs args(command, payload);

  auto start = trelvik::lib::read_start_recording_args(args);
  require(start || is_argument_error(start.error(), command));

  auto id = trelvik::lib::read_recording_id_args(args);
  if (!id) {
    require(is_argument_error(id.error(), command));
    return 0;
  }
  // An id that passes the check can only name a file inside the recordings folder.
  if (trelvik::audio::is_valid_recording_id(id->id)) {
    require(!id->id.empty());
    for (char c : id->id)
      require(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    const auto path = trelvik::audio::mp3_path("/recordings", id->id);
    require(path.parent_path() == "/recordings");
  }
  return 0;
}
