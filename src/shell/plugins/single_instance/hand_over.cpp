/*
 * Encodes and decodes the hand-over that a later start sends to the running instance, and reads
 * the working directory to put in it. The decoder can be given an incomplete prefix: it answers
 * none until every text has arrived, which lets a reader feed it whatever has come in so far.
 */
#include "shell/plugins/single_instance/hand_over.h"

#include <glib.h>

#include <cstdint>
#include <filesystem>

namespace trelvik::shell::plugins {
namespace {

constexpr std::size_t kNumberBytes = 4;

void put_number(std::string& out, std::uint32_t value) {
  // Big-endian: 258 becomes the bytes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The number at the front of `bytes`, taken off it; none while fewer than four bytes are there.
std::optional<std::uint32_t> take_number(std::string_view& bytes) {
  if (bytes.size() < kNumberBytes) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < kNumberBytes; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  bytes.remove_prefix(kNumberBytes);
  return value;
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  std::string out;
  // The count covers the working directory plus every argument. With cwd "/h" and argv {"a"}, the
  // output is 00000002, 00000002 "/h", 00000001 "a", which is 15 bytes.
  put_number(out, static_cast<std::uint32_t>(1 + hand_over.argv.size()));
  auto put_text = [&out](const std::string& text) {
    put_number(out, static_cast<std::uint32_t>(text.size()));
    out += text;
  };
  put_text(hand_over.cwd);
  for (const auto& arg : hand_over.argv) put_text(arg);
  return out;
}

std::expected<std::optional<HandOver>, std::string> decode_hand_over(std::string_view bytes) {
  if (bytes.size() > kMaxHandOverBytes) return std::unexpected(std::string("hand-over too long"));
  const std::size_t total = bytes.size();
  auto count = take_number(bytes);
  if (!count) return std::nullopt;
  if (*count == 0) return std::unexpected(std::string("hand-over without a working directory"));
  // Every text costs at least its length: a count beyond that cannot fit in the limit.
  if (*count > (kMaxHandOverBytes - kNumberBytes) / kNumberBytes)
    return std::unexpected(std::string("hand-over with too many texts"));
  HandOver out;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto length = take_number(bytes);
    if (!length) return std::nullopt;
    // total - bytes.size() is what has been consumed so far. A length that cannot fit in what the
    // limit leaves is an error at once, not a wait for more bytes.
    if (*length > kMaxHandOverBytes - (total - bytes.size()))
      return std::unexpected(std::string("hand-over too long"));
    // The length has arrived but its text is not yet complete, so the answer is none and the
    // caller reads on.
    if (bytes.size() < *length) return std::nullopt;
    std::string text(bytes.substr(0, *length));
    bytes.remove_prefix(*length);
    if (i == 0) out.cwd = std::move(text);
    else out.argv.push_back(std::move(text));
  }
  // Every announced text has been read, so anything left over means the bytes are not one
  // hand-over.
  if (!bytes.empty()) return std::unexpected(std::string("bytes after the hand-over"));
  return out;
}

std::string working_directory_text() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  if (error) return {};
  std::string text = cwd.string();
  // A path that is not valid UTF-8 is given as empty, just like one that cannot be read.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text : "";
}

}  // namespace trelvik::shell::plugins
