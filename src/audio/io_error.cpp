/*
 * Builds the text the engine appends to messages for an operating-system error, from the cause
 * util gives for its number plus the number itself.
 */
#include "audio/io_error.h"

#include <cstdio>

#include "util/failure_causes.h"

namespace trelvik::audio {

std::string os_error_text(int error_number) {
  return std::string(util::reported_system_error_cause(error_number)) + " (os error " +
         std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  // Only these two categories carry operating-system error numbers; any other category is logged
  // to stderr and gets the general cause instead.
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  std::fprintf(stderr, "[errors] %s error %d has no Spanish cause: %s\n", error.category().name(),
               error.value(), error.message().c_str());
  return std::string(util::kGeneralSystemCause);
}

}  // namespace trelvik::audio
