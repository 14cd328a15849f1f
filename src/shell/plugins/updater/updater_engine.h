#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/plugins/http/fetch_types.h"
#include "shell/plugins/updater/update_manifest.h"

namespace trelvik::shell::plugins {

// What the updater reads and waits for at most. The defaults hold for the program; tests make
// them small.
struct UpdaterLimits {
  std::uint64_t manifest_bytes = 1024 * 1024;          // a manifest is a few hundred bytes
  std::uint64_t artifact_bytes = 512ull * 1024 * 1024;  // far above the program's size
  long connect_timeout_s = 30;
  long stall_timeout_s = 30;  // less than a byte a second for this long ends the transfer
  // Whole transfers, connection included: a manifest is one small answer; an artifact may come
  // over a slow line, so only a download that would take the better part of an hour ends.
  long manifest_total_s = 15;
  long artifact_total_s = 45 * 60;
};

// Raised once the application quits: every transfer of the updater ends at its next progress
// check (about once a second while nothing arrives), whatever the server does.
using UpdaterCancel = std::shared_ptr<const std::atomic<bool>>;

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest URLs, tried in order
  std::string pubkey;                  // minisign public key (file text or its base64)
  SemanticVersion current_version;
  std::filesystem::path executable;    // the file an installation replaces
  TransportSettings transport;         // tests only
  UpdaterLimits limits;
  UpdaterCancel cancel;                // none: transfers end only by their limits
};

// One step of a download, for the page's progress display.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind;
  std::optional<std::uint64_t> content_length;  // Started: the announced size, when known
  std::uint64_t chunk_length = 0;               // Progress: bytes received in this step
};

// Checks the endpoint for a newer version and installs it. Blocking: call from a worker.
class UpdaterEngine {
 public:
  explicit UpdaterEngine(UpdaterSettings settings);

  // The announced update when its version is higher than the running one, none when there is
  // no newer version (or the endpoint answers 204), the failure otherwise.
  std::expected<std::optional<UpdateManifest>, std::string> check() const;

  // Downloads the artifact, reporting Started, Progress... and Finished, and verifies its
  // signature with the configured key: answers only bytes whose signature holds.
  std::expected<Bytes, std::string> download(
      const UpdateManifest& update, const std::function<void(const DownloadEvent&)>& on_event) const;
  // Replaces the executable with verified bytes.
  std::expected<void, std::string> install(std::span<const std::uint8_t> verified) const;
  std::expected<void, std::string> download_and_install(
      const UpdateManifest& update, const std::function<void(const DownloadEvent&)>& on_event) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

}  // namespace trelvik::shell::plugins
