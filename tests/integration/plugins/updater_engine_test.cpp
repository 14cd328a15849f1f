#include "shell/plugins/updater/updater_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "integration/plugins/local_server.h"

namespace trelvik::shell::plugins {
namespace {

using trelvik::testing::slurp;

using testing::LocalServer;
using testing::TempDir;

// Resolved from this source file's own location, so the keys are found whatever the working
// directory is.
const std::filesystem::path kFixtures =
    std::filesystem::path(__FILE__).parent_path() / "../../fixtures/updater";

void write(const std::filesystem::path& path, const std::string& text) {
  // Binary mode writes the text's bytes unchanged, and the temporary stream closes at the end of
  // the statement, so the file is complete before the next line reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// Signs with the real minisign tool, as a release would.
std::string sign(const std::filesystem::path& file, const char* key) {
  // minisign writes the signature beside the file with a .minisig suffix. Its output is discarded,
  // and the EXPECT on the exit status marks the test failed while still returning whatever the
  // signature file holds.
  auto sig = file.string() + ".minisig";
  std::string cmd = "minisign -S -s " + (kFixtures / key).string() + " -m " + file.string() +
                    " -x " + sig + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return slurp(sig);
}

class UpdaterEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LocalServer>(dir_.path() / "server.log");
    executable_ = dir_.path() / "app" / "trelvik-desktop";
    std::filesystem::create_directories(executable_.parent_path());
    // Mode 0755 lets the old program be run; its text differs from the artifact's, so a finished
    // install shows up as changed bytes.
    write(executable_, "#!/bin/sh\necho old\n");
    ::chmod(executable_.c_str(), 0755);
    artifact_ = dir_.path() / "release" / "trelvik-desktop";
    std::filesystem::create_directories(artifact_.parent_path());
    write(artifact_, "#!/bin/sh\necho new version 0.2.0\n");
  }

  // The local server listens on loopback, on the port LocalServer reports.
  std::string url(const std::string& path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path_and_query;
  }
  std::string file_url(const std::filesystem::path& file) const {
    // Puts the file's path in the query; the tests use this to have the local server hand out that
    // file.
    return url("/file?path=" + file.string());
  }

  // A manifest served from the release folder, announcing `version` with `signature`.
  std::string publish(const std::string& version, const std::string& signature,
                      const std::filesystem::path& artifact) {
    // The version and signature are pasted in unescaped, so they must not contain quotes. The only
    // platform entry is linux-x86_64, and the notes text is checked later.
    manifest_text_ = "{\"version\": \"" + version + "\", \"notes\": \"Notas\", " +
                              "\"pub_date\": \"2025-05-01T00:00:00Z\", \"platforms\": " +
                              "{\"linux-x86_64\": {\"url\": \"" + file_url(artifact) +
                              "\", \"signature\": \"" + signature + "\"}}}";
    auto manifest = dir_.path() / "release" / "latest.json";
    write(manifest, manifest_text_);
    // The manifest's own URL, used as the updater's endpoint.
    return file_url(manifest);
  }

  // Builds a new engine on every call. Dereferencing parse relies on "0.1.5" parsing, and 0.1.5 is
  // the version every check compares against.
  UpdaterEngine engine(const std::string& endpoint) const {
    UpdaterSettings settings;
    settings.endpoints = {endpoint};
    settings.pubkey = slurp(kFixtures / "test.pub");
    settings.current_version = *SemanticVersion::parse("0.1.5");
    settings.executable = executable_;
    return UpdaterEngine(settings);
  }

  // The signature as manifests carry it: base64 of the .minisig file.
  static std::string as_base64(const std::string& text) {
    // base64 -w0 disables line wrapping, so the result is one line that can sit in a JSON string.
    return testing::run_text("printf '%s' '" + text + "' | base64 -w0");
  }

  // Declared before server_, so the folder exists when SetUp hands its path to the server and is
  // removed only after the server is destroyed.
  TempDir dir_;
  std::unique_ptr<LocalServer> server_;
  std::filesystem::path executable_, artifact_;
  std::string manifest_text_;
};

TEST_F(UpdaterEngineTest, InstallsASignedHigherVersionWithProgressEvents) {
  auto endpoint = publish("0.2.0", as_base64(sign(artifact_, "test.key")), artifact_);
  auto updater = engine(endpoint);
  auto found = updater.check();
  // check returns an error, or else an optional that is empty when there is no update; both levels
  // are tested.
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version_text, "0.2.0");
  EXPECT_EQ((*found)->notes, "Notas");

  std::vector<DownloadEvent> events;
  auto installed = updater.download_and_install(**found, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(executable_), slurp(artifact_));

  // At least a Started event, one Progress event and a Finished event.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, std::filesystem::file_size(artifact_));
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  std::uint64_t received = 0;
  // Every event between the first and the last is Progress, and their chunk lengths add up to the
  // file size, so each byte was reported once.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    received += events[i].chunk_length;
  }
  EXPECT_EQ(received, std::filesystem::file_size(artifact_));
  // The new program is the one that runs now.
  EXPECT_EQ(testing::run_text(executable_.string()), "new version 0.2.0\n");
}

TEST_F(UpdaterEngineTest, OnlyAHigherVersionIsAnUpdate) {
  auto signature = as_base64(sign(artifact_, "test.key"));
  // An equal version, a lower one, a prerelease of the current version, which ranks below the
  // release, and a much lower one: none of them is an update.
  for (const char* version : {"0.1.5", "0.1.4", "0.1.5-rc.1", "0.0.9"}) {
    auto found = engine(publish(version, signature, artifact_)).check();
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
  // A 204 reply means no update rather than an error.
  auto none = engine(url("/status?code=204")).check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
}

TEST_F(UpdaterEngineTest, RefusalsLeaveTheInstalledProgramUntouched) {
  const std::string before = slurp(executable_);
  auto good_signature = as_base64(sign(artifact_, "test.key"));
  auto tampered = dir_.path() / "release" / "tampered";
  // The artifact with a line added, served with the original's signature, so the bytes no longer
  // match it.
  write(tampered, slurp(artifact_) + "rm -rf ~\n");
  auto other = dir_.path() / "release" / "other";
  // The same bytes as the artifact, signed with a key that does not match the configured public
  // key.
  write(other, slurp(artifact_));
  auto other_signature = as_base64(sign(other, "other.key"));

  struct Case {
    const char* what;
    std::filesystem::path artifact;
    std::string signature;
  };
  const Case cases[] = {
      {"tampered artifact", tampered, good_signature},
      {"signed by another key", other, other_signature},
      {"signature that is not one", artifact_, "bm90IGEgc2lnbmF0dXJl"},
  };
  for (const auto& c : cases) {
    auto updater = engine(publish("0.2.0", c.signature, c.artifact));
    auto found = updater.check();
    // check still finds the update, so each refusal below comes from the download and install
    // step.
    ASSERT_TRUE(found && found->has_value()) << c.what;
    auto installed = updater.download_and_install(**found, {});
    EXPECT_FALSE(installed) << c.what;
    EXPECT_EQ(slurp(executable_), before) << c.what;
    // The app folder still holds only the executable.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(executable_.parent_path()),
                            std::filesystem::directory_iterator()), 1)
        << c.what << ": no temporary file stays behind";
  }
}

// Every bound holds: nothing is installed and the error says why.
TEST_F(UpdaterEngineTest, OversizedRemoteAndStalledDownloadsAreRefused) {
  const std::string before = slurp(executable_);
  auto signature = as_base64(sign(artifact_, "test.key"));
  struct Case {
    const char* what;
    std::string endpoint;
    UpdaterLimits limits;
    bool check_fails;  // else the check finds the update and the download fails
    const char* error_part;
  };
  // Each UpdaterLimits lowers one bound and keeps the defaults for the rest.
  UpdaterLimits small_artifact;
  small_artifact.artifact_bytes = 8;
  UpdaterLimits small_manifest;
  small_manifest.manifest_bytes = 16;
  UpdaterLimits impatient;
  impatient.stall_timeout_s = 1;
  // Published once and shared by both size cases.
  const std::string manifest = publish("0.2.0", signature, artifact_);
  // A manifest that points at a plain-http artifact on another machine.
  auto remote = dir_.path() / "release" / "remote.json";
  write(remote, "{\"version\": \"0.2.0\", \"platforms\": {\"linux-x86_64\": {\"url\": "
                "\"http://updates.example.test/trelvik-desktop\", \"signature\": \"" + signature +
                "\"}}}");
  auto stalling = dir_.path() / "release" / "stalling.json";
  write(stalling, "{\"version\": \"0.2.0\", \"platforms\": {\"linux-x86_64\": {\"url\": \"" +
                  url("/stall") + "\", \"signature\": \"" + signature + "\"}}}");
  // And one whose artifact's server is not there (nothing listens on port 1).
  auto unreachable = dir_.path() / "release" / "unreachable.json";
  // The expected errors below show the test relies on nothing listening on port 1.
  write(unreachable, "{\"version\": \"0.2.0\", \"platforms\": {\"linux-x86_64\": {\"url\": "
                     "\"http://127.0.0.1:1/trelvik-desktop\", \"signature\": \"" + signature +
                     "\"}}}");
  // error_part is a fragment of the expected message. The full texts in the stall and unreachable
  // cases also pin down the wording that tells a failed check from a failed download.
  const Case cases[] = {
      {"artifact over the cap", manifest, small_artifact, false, "tamaño máximo"},
      {"manifest over the cap", manifest, small_manifest, true, "tamaño máximo"},
      {"http artifact", file_url(remote), {}, false, "https"},
      {"http manifest", "http://updates.example.test/latest.json", {}, true, "https"},
      {"server stalls", file_url(stalling), impatient, false,
       "No pudimos descargar la actualización: el servidor tardó demasiado en responder"},
      {"artifact server unreachable", file_url(unreachable), {}, false,
       "No pudimos descargar la actualización: no se pudo conectar con el servidor"},
      {"manifest server unreachable", "http://127.0.0.1:1/latest.json", {}, true,
       "No pudimos buscar actualizaciones: no se pudo conectar con el servidor"},
  };
  for (const auto& c : cases) {
    // The settings are copied from a normal engine so that only the limits differ.
    UpdaterSettings settings = engine(c.endpoint).settings();
    settings.limits = c.limits;
    UpdaterEngine updater(settings);
    auto found = updater.check();
    if (c.check_fails) {
      ASSERT_FALSE(found) << c.what;
      EXPECT_NE(found.error().find(c.error_part), std::string::npos) << c.what << ": " << found.error();
    } else {
      ASSERT_TRUE(found && found->has_value()) << c.what;
      auto installed = updater.download_and_install(**found, {});
      ASSERT_FALSE(installed) << c.what;
      EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << c.what << ": " << installed.error();
    }
    // The executable is unchanged whether the check or the download failed.
    EXPECT_EQ(slurp(executable_), before) << c.what;
  }
}

// Runs `work` on a thread of its own and waits for it at most `limit`: a transfer that would run
// on fails the test instead of holding it. Nothing when it did not end in time.
template <typename Work>
auto within(std::chrono::seconds limit, Work work) -> std::optional<decltype(work())> {
  using Result = decltype(work());
  // The promise is shared with the detached thread, which may outlive this function when the work
  // runs past the limit. Detaching keeps a transfer that never ends from blocking the test.
  auto done = std::make_shared<std::promise<Result>>();
  auto outcome = done->get_future();
  std::thread([done, work = std::move(work)]() mutable { done->set_value(work()); }).detach();
  if (outcome.wait_for(limit) != std::future_status::ready) return std::nullopt;
  // Reached only after the future is ready, so get does not block.
  return outcome.get();
}

// A server that keeps a transfer alive a byte at a time never trips the stall limit; the whole
// transfer's limit ends it all the same, for the manifest and for the artifact.
TEST_F(UpdaterEngineTest, ATransferThatNeverEndsStopsAtItsTotalLimit) {
  auto signature = as_base64(sign(artifact_, "test.key"));
  auto trickling = dir_.path() / "release" / "trickling.json";
  write(trickling, "{\"version\": \"0.2.0\", \"platforms\": {\"linux-x86_64\": {\"url\": \"" +
                   url("/trickle") + "\", \"signature\": \"" + signature + "\"}}}");
  UpdaterLimits brief;
  brief.manifest_total_s = 2;
  brief.artifact_total_s = 2;

  // The manifest endpoint itself trickles, so this part exercises the manifest's total limit.
  UpdaterSettings manifest_settings = engine(url("/trickle")).settings();
  manifest_settings.limits = brief;
  // The 20 s wait is far above the 2 s totals, so a timeout here means the limit did not work.
  auto checked = within(std::chrono::seconds(20), [manifest_settings] {
    return UpdaterEngine(manifest_settings).check();
  });
  ASSERT_TRUE(checked.has_value()) << "the manifest transfer did not end";
  ASSERT_FALSE(*checked);
  EXPECT_EQ(checked->error(), "No pudimos buscar actualizaciones: el servidor tardó demasiado en responder");

  UpdaterSettings artifact_settings = engine(file_url(trickling)).settings();
  artifact_settings.limits = brief;
  auto downloaded = within(std::chrono::seconds(20), [artifact_settings] {
    UpdaterEngine updater(artifact_settings);
    auto found = updater.check();
    // The explicit expected type gives both returns of the lambda the same type.
    if (!found || !*found) return std::expected<Bytes, std::string>(std::unexpected("no update"));
    return updater.download(**found, {});
  });
  ASSERT_TRUE(downloaded.has_value()) << "the artifact transfer did not end";
  ASSERT_FALSE(*downloaded);
  EXPECT_EQ(downloaded->error(),
            "No pudimos descargar la actualización: el servidor tardó demasiado en responder");
}

// Quitting raises the cancel flag: a transfer to a server that never answers ends at once
// instead of after the connection and stall limits.
TEST_F(UpdaterEngineTest, ACancelledTransferEndsWithoutWaitingForTheServer) {
  // Shared so the quitting thread and the engine's settings see the same flag.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  UpdaterSettings settings = engine(url("/hang")).settings();
  settings.cancel = cancel;
  std::thread quitting([cancel] {
    // The flag is raised after 300 ms, while check is still waiting on /hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel->store(true);
  });
  auto checked = within(std::chrono::seconds(10), [settings] { return UpdaterEngine(settings).check(); });
  quitting.join();
  ASSERT_TRUE(checked.has_value()) << "the transfer outlived its cancel";
  ASSERT_FALSE(*checked);
  EXPECT_NE(checked->error().find("la aplicación se está cerrando"), std::string::npos)
      << checked->error();

  // Raised before it starts, a transfer does not even connect.
  const auto requests = server_->log();
  auto again = UpdaterEngine(settings).check();
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("la aplicación se está cerrando"), std::string::npos) << again.error();
  EXPECT_EQ(server_->log(), requests);
}

TEST_F(UpdaterEngineTest, MalformedManifestsAndFailingEndpointsAreErrors) {
  auto manifest = dir_.path() / "release" / "broken.json";
  // A url given as a number, then text that is not JSON, then a 500 reply, then an endpoint where
  // nothing listens: each must make check fail.
  write(manifest, "{\"version\": \"0.2.0\", \"platforms\": {\"linux-x86_64\": {\"url\": 5}}}");
  EXPECT_FALSE(engine(file_url(manifest)).check());
  write(manifest, "<html>not json</html>");
  EXPECT_FALSE(engine(file_url(manifest)).check());
  EXPECT_FALSE(engine(url("/status?code=500")).check());
  EXPECT_FALSE(engine("http://127.0.0.1:1/latest.json").check());

  // The signature "x" is never verified, because check fails first on the public key that replaced
  // the fixture's, with the exact message below.
  auto bad_key = engine(publish("0.2.0", "x", artifact_));
  UpdaterSettings settings = bad_key.settings();
  settings.pubkey = "not a key";
  auto refused = UpdaterEngine(settings).check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "La clave pública de actualizaciones no es válida.");
}

}  // namespace
}  // namespace trelvik::shell::plugins
