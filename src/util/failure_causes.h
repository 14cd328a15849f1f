#pragma once

#include <curl/curl.h>

#include <string_view>

namespace trelvik::util {

// The program's sentences end in the cause of a failure ("No se pudo escribir la grabación: No
// queda espacio en el dispositivo (os error 28)"). The C library's and libcurl's own texts follow
// the machine's locale or are English only, so the causes shown to the user come from here: an
// errno value in the words a Spanish system gives it, a libcurl result in short words of ours.
// Values without a word of their own get the general cause.

inline constexpr std::string_view kGeneralSystemCause = "Error desconocido del sistema";
inline constexpr std::string_view kGeneralTransferCause = "falló la conexión";

std::string_view system_error_cause(int error_number);
std::string_view transfer_error_cause(CURLcode code);

// The same causes for a message the user will see. The English text goes to standard error only:
// a system error's when it has no Spanish word, libcurl's `detail` (its error buffer, naming the
// host and port) always.
std::string_view reported_system_error_cause(int error_number);
std::string_view reported_transfer_error_cause(CURLcode code, std::string_view detail);

}  // namespace trelvik::util
