#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "lib/reply_file.h"
#include "shell/handover_protocol.h"

namespace trelvik::shell {

// The folder WebKit loads the program's page extension from: beside the running executable
// (`self_link` names it). Nothing when the executable's path cannot be read; the pages then do
// without the extension.
std::optional<std::filesystem::path> page_extension_folder(
    const std::filesystem::path& self_link = "/proc/self/exe");

// How long the page extension keeps a descriptor nobody claims, and a claim waits for its
// descriptor (tests shorten them).
struct HandoverBoundsMs {
  std::uint32_t unclaimed_file = handover::kUnclaimedFileMs;
  std::uint32_t claim_wait = handover::kClaimWaitMs;
};

// Has every web process of `context` load the page extension from `folder` (call it before the
// first view loads anything). A folder without the module leaves the pages without handovers;
// their raw replies are streamed as before.
void use_page_extension(WebKitWebContext* context, const std::filesystem::path& folder,
                        HandoverBoundsMs bounds = {});

// Hands the rest of `file` (from its position to its end as it is now, and never fewer bytes than
// the reply's `size`, so a file cut short meanwhile fails the page's read) to the page of `view`:
// the page's extension receives a duplicate of the descriptor under a new single-use token,
// which is returned for the reply to name. Nothing when the file cannot be handed over (not a
// regular file, larger than the page extension takes, no random token); the caller streams it
// then. No byte of the file is read here.
std::optional<std::string> hand_over_file(WebKitWebView* view, const lib::ReplyFile& file);

// The message itself: a duplicate of `fd` to `view`'s page under `token`, `size` bytes to be read
// from the descriptor's position. False when the descriptor cannot be duplicated.
bool send_file_to_page(WebKitWebView* view, std::string_view token, int fd, std::uint64_t size);

}  // namespace trelvik::shell
