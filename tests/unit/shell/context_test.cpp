/*
 * Checks the configuration built from the embedded assets: identity, the main window, the content
 * policy and HTTP scope drawn from the profile, plugin settings, build settings, the embedded file
 * table and the dedicated configuration thread. Every configuration test reads one shared context
 * built once on first use, so they all see the same values. Two tests cover updater key trust,
 * comparing the configured public key against every committed fixture key and, in builds that
 * define a development key, against that key and its file permissions. The last tests run builders
 * on the configuration thread to check its stack size and how it reports failures.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/build_context.h"
#include "shell/config_thread.h"
#include "shell/plugins/updater/minisign.h"

namespace trelvik::shell {
namespace {

// Resolved from the source file's own location, so the fixtures must still sit at that path when
// the tests run.
const std::filesystem::path kUpdaterFixtures =
    std::filesystem::path(__FILE__).parent_path() / "../../fixtures/updater";

// Reads the whole file into one string; a file that cannot be opened yields an empty string, which
// the key parser then rejects.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A function-local static builds the context once, on first call, and every later call returns the
// same object.
const Context& context() {
  static const Context c = config::build_context(config::embedded_assets());
  return c;
}

TEST(Configuration, Identity) {
  // The development build keeps its own data folder, page storage and instance lock, apart
  // from the installed program's.
  EXPECT_EQ(context().identifier,
            context().profile.name == "production" ? "com.trelvik.desktop" : "com.trelvik.desktop.dev");
  EXPECT_EQ(context().package.product_name, "Trelvik");
  EXPECT_EQ(context().package.version, "0.1.5");
  EXPECT_EQ(context().package.description, "Trelvik Desktop Application");
  EXPECT_EQ(context().package.package_name, "trelvik-desktop");
}

TEST(Configuration, WindowMain) {
  ASSERT_EQ(context().windows.size(), 1u);
  const WindowConfig& w = context().windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Trelvik");
  EXPECT_EQ(w.width, 1000);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  // None of the maximum size or position fields may convert to true, meaning the window sets no
  // maximum size and no fixed position.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Overlay);
  EXPECT_TRUE(w.hidden_title && w.resizable && w.maximizable && w.minimizable && w.closable &&
              w.decorations && w.visible && w.create && w.focus);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.always_on_top || w.incognito ||
               w.javascript_disabled || w.use_https_scheme || w.skip_taskbar);
}

TEST(Configuration, TitleBarStyleText) {
  // Matching ignores case ("OVERLAY", "Transparent"), and any unrecognised text falls back to
  // Visible rather than failing.
  EXPECT_EQ(title_bar_style_from_text("OVERLAY"), TitleBarStyle::Overlay);
  EXPECT_EQ(title_bar_style_from_text("Transparent"), TitleBarStyle::Transparent);
  EXPECT_EQ(title_bar_style_from_text("visible"), TitleBarStyle::Visible);
  EXPECT_EQ(title_bar_style_from_text("anything"), TitleBarStyle::Visible);
}

TEST(Configuration, PolicyComesFromTheProfile) {
  const ProfileSettings& p = context().profile;
  std::string expected =
      "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; font-src 'self' "
      "data:; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc: "
      "http://ipc.localhost " + p.supabase_url + " " + p.api_base_url;
  // The web origin is appended only when it differs from the API base URL, so the same source is
  // never listed twice; in production they differ, so it is appended.
  if (p.web_origin != p.api_base_url) expected += " " + p.web_origin;
  EXPECT_EQ(context().csp, expected);
  // The development policy is the release policy followed by three local development sources, and
  // nothing else.
  EXPECT_EQ(context().dev_csp,
            expected + " http://localhost:3000 ws://localhost:1420 http://localhost:1420");
  // No generic secure-websocket source is allowed; websocket access exists only in the development
  // policy.
  EXPECT_EQ(context().csp.find("wss:"), std::string::npos);
  if (p.name == "production") {
    EXPECT_EQ(p.api_base_url, "https://www.trelvik.com");
    EXPECT_EQ(p.web_origin, "https://trelvik.com");
    EXPECT_EQ(p.supabase_url, "https://trelvik.supabase.co");
    EXPECT_EQ(context().csp.find("localhost:3000"), std::string::npos);
  }
  // Only production pins the key length; for any other profile the expression compares the length
  // with itself, so any length passes.
  EXPECT_EQ(p.supabase_anon_key.size(), p.name == "production" ? 208u : p.supabase_anon_key.size());
  // Exactly two dots, so the key splits into three dot-separated segments.
  EXPECT_EQ(std::ranges::count(p.supabase_anon_key, '.'), 2);
}

TEST(Configuration, HttpScope) {
  const ProfileSettings& p = context().profile;
  EXPECT_EQ(context().http_scope, (std::vector<std::string>{p.api_base_url + "/*", p.web_origin + "/*",
                                                            "http://localhost:3000/*"}));
}

TEST(Configuration, OnlyDeepLinkAndUpdaterHaveSettings) {
  const auto& plugins = context().plugins;
  // Only two plugins carry settings: deep-link and updater.
  EXPECT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins["deep-link"], nlohmann::json::parse(R"({"desktop":{"schemes":["trelvik-desktop"]}})"));
  const auto& updater = context().plugin_settings("updater");
  EXPECT_EQ(updater.size(), 2u);
  // The update endpoint is derived from the profile's storage URL, so each profile fetches its own
  // release manifest.
  EXPECT_EQ(updater["endpoints"], nlohmann::json::array({context().profile.supabase_url +
      "/storage/v1/object/public/app-releases/desktop/latest.json"}));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  // Asking for a plugin that has no settings gives a null JSON value rather than an error.
  EXPECT_TRUE(context().plugin_settings("http").is_null());
}

// No build trusts a key whose secret half anyone with the repository has.
TEST(Configuration, TheUpdaterTrustsNoCommittedKey) {
  // The configured key must parse first, otherwise there is nothing to compare the fixtures with.
  auto trusted = plugins::parse_minisign_public_key(context().plugin_settings("updater")["pubkey"].get<std::string>());
  ASSERT_TRUE(trusted) << trusted.error();
  int committed = 0;
  // Every ".pub" file among the fixtures is a key whose secret half is in the repository, and each
  // must differ from the trusted one.
  for (const auto& entry : std::filesystem::directory_iterator(kUpdaterFixtures)) {
    if (entry.path().extension() != ".pub") continue;
    ++committed;
    auto key = plugins::parse_minisign_public_key(read_text(entry.path()));
    ASSERT_TRUE(key) << entry.path();
    EXPECT_NE(key->key, trusted->key) << entry.path();
  }
  // At least two fixture keys must be found, so an empty or moved fixture folder cannot make the
  // loop pass without checking anything.
  EXPECT_GE(committed, 2);
#ifdef TRELVIK_DEV_UPDATER_KEY
  // The development build trusts its build folder's key, whose secret half only its owner reads.
  const std::filesystem::path secret = TRELVIK_DEV_UPDATER_KEY;
  auto own = plugins::parse_minisign_public_key(read_text(secret.parent_path() / "development.pub"));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->key, trusted->key);
  // A mask of 077 covers every group and other permission bit; zero means only the owner can read,
  // write or enter.
  struct stat info {};
  ASSERT_EQ(::stat(secret.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "the secret key";
  ASSERT_EQ(::stat(secret.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "the key's folder";
#endif
}

TEST(Configuration, BuildSettingsAndIcon) {
  EXPECT_EQ(context().build.frontend_dist, "../dist");
  EXPECT_EQ(context().build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(context().build.bundle_icons,
            (std::vector<std::string>{"icons/128x128.png", "icons/128x128@2x.png", "icons/512x512.png",
                                      "icons/icon.png", "icons/icon.ico", "icons/icon.icns"}));
  EXPECT_EQ(context().window_icon_rgba.size(), 1024u);
}

TEST(Configuration, EmbeddedFiles) {
  const AssetTable& t = context().assets;
  // Eight entries in total: the six named below plus the page's script and stylesheet, which are
  // checked against the page text further down.
  EXPECT_EQ(t.assets.size(), 8u);
  for (std::string_view path : {"/index.html", "/trelvikLogoMark.png", "/trelvikLogo.png",
                                "/auth/media/v2/login-poster.jpg", "/auth/media/v2/login.mp4",
                                "/auth/media/v2/login.av1.mp4"})
    EXPECT_NE(t.find(path), nullptr) << path;
  ASSERT_EQ(t.global_script_hashes.size(), 1u);
  EXPECT_EQ(t.global_script_hashes[0].size(), 53u);
  EXPECT_TRUE(t.global_script_hashes[0].starts_with("'sha256-"));
  // The page's own script hash list equals the global list.
  EXPECT_TRUE(t.script_hashes_for("/index.html") == t.global_script_hashes);

  // The page refers to its script and stylesheet under names the table holds.
  auto page = decompress_asset(*t.find("/index.html"));
  ASSERT_TRUE(page);
  std::string html(page->bytes.begin(), page->bytes.end());
  for (const EmbeddedAsset& a : t.assets) {
    if (a.path.starts_with("/assets/index-")) {
      EXPECT_NE(html.find(std::string(a.path)), std::string::npos) << a.path;
    }
  }
  EXPECT_NE(html.find(R"(<html lang="es" class="h-full">)"), std::string::npos);
  EXPECT_NE(html.find(R"(<body class="h-full antialiased select-none">)"), std::string::npos);
  EXPECT_NE(html.find(R"(<div id="root" class="h-full"></div>)"), std::string::npos);
  EXPECT_NE(html.find("<title>Trelvik Desktop</title>"), std::string::npos);
}

TEST(ConfigThread, RunsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The builder runs on the configuration thread, so the stack size it reads is that thread's, not
  // the test thread's.
  auto built = build_on_config_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return Context{};
  });
  ASSERT_TRUE(built);
  // At least the requested size, since the system may round a requested stack size up.
  EXPECT_GE(stack, kConfigStackBytes);
}

TEST(ConfigThread, Failures) {
  // An exception thrown by the builder is caught and reported as BuildFailed, with the exception's
  // message as the detail.
  auto throws = build_on_config_thread([]() -> Context { throw std::runtime_error("boom"); });
  ASSERT_FALSE(throws);
  EXPECT_EQ(throws.error().failure, ConfigFailure::BuildFailed);
  EXPECT_EQ(throws.error().detail, "boom");

  // Asking for a stack of 2^60 bytes makes thread creation fail, which is reported as
  // ThreadNotCreated rather than as a build failure.
  auto no_thread = build_on_config_thread([] { return Context{}; }, std::size_t{1} << 60);
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error().failure, ConfigFailure::ThreadNotCreated);
}

}  // namespace
}  // namespace trelvik::shell
