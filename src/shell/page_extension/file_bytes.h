#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace trelvik::shell::handover {

// The texts a failed claim rejects with, ready to show.
inline constexpr const char* kTooLargeText = "El archivo es demasiado grande.";
inline constexpr const char* kNoMemoryText = "No hay memoria suficiente para leer el archivo.";

// Fills all of `into` from `fd`'s current position. A file that ends sooner or a failed read
// fails with the text the page shows.
std::expected<void, std::string> read_file_into(int fd, std::span<std::uint8_t> into);

}  // namespace trelvik::shell::handover
