#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace trelvik::lib {

// The local path a "file:" URL names. A URL without a host or with "localhost" gives its
// percent-decoded path; anything else (another scheme, a remote host, a path that decodes to a
// NUL byte) is not a local path and fails with "URL is not a valid path".
std::expected<std::filesystem::path, std::string> file_url_to_path(std::string_view url);

}  // namespace trelvik::lib
