#include "shell/plugins/single_instance/hand_over.h"

#include <glib.h>

#include <filesystem>

namespace trelvik::shell::plugins {

std::string encode_hand_over(const HandOver& hand_over) {
  std::string text = hand_over.cwd;
  for (const auto& arg : hand_over.argv) text += "|" + arg;
  text.push_back('\0');
  return text;
}

HandOver decode_hand_over(std::string_view text) {
  HandOver out;
  bool first = true;
  while (true) {
    auto bar = text.find('|');
    std::string piece(text.substr(0, bar));
    if (first)
      out.cwd = std::move(piece);
    else
      out.argv.push_back(std::move(piece));
    first = false;
    if (bar == std::string_view::npos) return out;
    text.remove_prefix(bar + 1);
  }
}

std::string working_directory_text() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  if (error) return {};
  std::string text = cwd.string();
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text : "";
}

}  // namespace trelvik::shell::plugins
