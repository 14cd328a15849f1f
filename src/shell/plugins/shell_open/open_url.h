#pragma once

#include <expected>
#include <string>
#include <vector>
#include <string_view>

namespace trelvik::shell::plugins {

// Only web pages (http, https, with a host) and e-mail addresses (mailto) are handed to the
// system: any other scheme (file, custom handlers, javascript...) could run or open local
// things on the page's word. Answers the URL to open, or the refusal.
std::expected<std::string, std::string> checked_url_to_open(std::string_view url);

// Opens the URL with the user's default application for it.
// `unset_variables` are kept out of the opened program's environment.
std::expected<void, std::string> open_with_system(
    std::string_view url, const std::vector<std::string>& unset_variables = {});

}  // namespace trelvik::shell::plugins
