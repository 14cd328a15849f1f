#include "shell/file_handover.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include <gio/gunixfdlist.h>

namespace trelvik::shell {

namespace {

// 128 random bits from the kernel, as hex: a page cannot guess another call's token.
std::optional<std::string> random_token() {
  std::array<std::uint8_t, 16> bits{};
  if (::getrandom(bits.data(), bits.size(), 0) != static_cast<ssize_t>(bits.size()))
    return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t b : bits) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xf]);
  }
  return token;
}

// What is left of a regular file from its position on; nothing for anything else.
std::optional<std::uint64_t> remaining_bytes(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || position > info.st_size) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size - position);
}

}  // namespace

std::optional<std::filesystem::path> page_extension_folder(const std::filesystem::path& self_link) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink(self_link, error);
  // Without the program's own place there is no folder to trust: a relative one would load
  // whatever the working directory holds.
  if (error || !executable.is_absolute()) return std::nullopt;
  return executable.parent_path() / handover::kExtensionFolder;
}

void use_page_extension(WebKitWebContext* context, const std::filesystem::path& folder,
                        HandoverBoundsMs bounds) {
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  const std::string format(handover::kStartupFormat);
  webkit_web_context_set_web_extensions_initialization_user_data(
      context,
      g_variant_new(format.c_str(), handover::kProtocol, bounds.unclaimed_file, bounds.claim_wait));
}

bool send_file_to_page(WebKitWebView* view, std::string_view token, int fd, std::uint64_t size) {
  GUnixFDList* fds = g_unix_fd_list_new();
  if (g_unix_fd_list_append(fds, fd, nullptr) < 0) {  // appends a duplicate
    g_object_unref(fds);
    return false;
  }
  const std::string name(handover::kMessageName), format(handover::kMessageFormat), text(token);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      name.c_str(), g_variant_new(format.c_str(), text.c_str(), static_cast<guint64>(size)), fds);
  g_object_unref(fds);
  // No answer is awaited: the page claims the token once the reply reaches it, and either may
  // come first.
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
  return true;
}

std::optional<std::string> hand_over_file(WebKitWebView* view, const lib::ReplyFile& file) {
  const auto remaining = remaining_bytes(file.fd());
  if (!remaining) return std::nullopt;
  // A file cut short since the reply was made is still announced at the size it had then: the
  // page's read comes up short and fails, instead of passing the rest off as the whole file.
  const std::uint64_t size = std::max(*remaining, file.size());
  if (size > handover::kMaxBytes) return std::nullopt;
  auto token = random_token();
  if (!token || !send_file_to_page(view, *token, file.fd(), size)) return std::nullopt;
  return token;
}

}  // namespace trelvik::shell
