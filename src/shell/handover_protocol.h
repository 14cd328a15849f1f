#pragma once

#include <cstdint>
#include <string_view>

// What the program and its page extension (the module WebKit loads into each web process) agree
// on to hand a file's descriptor to the page instead of copying the file through the ipc: scheme.
// The program sends the descriptor to the calling view's page under a single-use token and
// answers the call with the token alone; the page claims the token from the extension, which
// reads the file into the ArrayBuffer the call resolves to.
namespace trelvik::shell::handover {

// Raised whenever the message, its parameters or the claim change. The program passes its number
// to the module when a web process starts; a module of another build (the updater replaces only
// the executable) keeps quiet and the page falls back to the streamed reply.
inline constexpr std::uint32_t kProtocol = 1;

// The folder beside the executable WebKit loads the module from, and the module's file name.
inline constexpr std::string_view kExtensionFolder = "page-extensions";
inline constexpr std::string_view kExtensionFile = "trelvik-page-extension.so";

// UI process -> page: parameters "(st)" (token, byte count), the file's descriptor in the list.
inline constexpr std::string_view kMessageName = "trelvik.hand-over-file";
inline constexpr std::string_view kMessageFormat = "(st)";

// The bridge sets this request header only when the extension's claim function is there; the
// program then answers a file reply with `kReplyType` and the token as the body.
inline constexpr std::string_view kRequestHeader = "Trelvik-Handover";
inline constexpr std::string_view kReplyType = "application/x-trelvik-handover";

// The page's claim: window.__TRELVIK_HANDOVER__(token) -> Promise<ArrayBuffer>, defined only for
// documents of the application's own origin.
inline constexpr std::string_view kClaimFunction = "__TRELVIK_HANDOVER__";

// Larger files keep the streamed reply: the page would hold the whole file at once either way,
// and the module never allocates more than this for one claim.
inline constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 30;

// How long a handed-over descriptor waits for its claim, and a claim for its descriptor, before
// the descriptor is closed or the claim rejected. Both normally meet within milliseconds.
inline constexpr std::uint32_t kUnclaimedFileMs = 60'000;
inline constexpr std::uint32_t kClaimWaitMs = 30'000;

// The module's start-up data: "(uuu)" = protocol, unclaimed-file bound, claim-wait bound (ms).
inline constexpr std::string_view kStartupFormat = "(uuu)";

}  // namespace trelvik::shell::handover
