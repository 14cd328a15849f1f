// The plug-ins inside the real shell: a host program with a window under a private X server,
// later starts handing over, the scheme registration, the updater installing and restarting,
// and the save dialog driven with xdotool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "integration/plugins/app_process.h"
#include "integration/plugins/local_server.h"

namespace {

using trelvik::testing::slurp;
using trelvik::testing::run_text;

using namespace std::chrono_literals;
using trelvik::testing::AppProcess;
using trelvik::testing::LocalServer;
using trelvik::testing::PrivateXServer;
using trelvik::testing::TempDir;

// The folder holds test.pub and the test.key and other.key signing keys used by publish_update. It
// is resolved from this source file's location, so the fixtures must sit at that path when the
// tests run.
const std::filesystem::path kFixtures =
    std::filesystem::path(__FILE__).parent_path() / "../../fixtures/updater";

// Each test gets a fresh temporary folder and its own Xvfb display. Members are built in
// declaration order, so dir_ and x_ exist before SetUp. The AppProcess objects a test holds are
// killed before the fixture's X server is stopped.
class ApplicationPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    // These four folders back HOME and the XDG variables in env(). The runtime folder is made
    // 0700, the owner-only mode the XDG base directory spec asks of XDG_RUNTIME_DIR.
    for (const char* sub : {"run", "data", "config", "home"})
      std::filesystem::create_directories(dir_.path() / sub);
    ::chmod((dir_.path() / "run").c_str(), 0700);
  }

  // The child gets this environment and nothing inherited from the test. endpoint_ and connect_to_
  // are read on each call, so a test must set them before start() for the spawned host to see
  // them.
  std::map<std::string, std::string> env() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"DISPLAY", x_.display()},
            {"HOME", (dir_.path() / "home").string()},
            {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
            {"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"TRELVIK_TEST_PUBKEY", (kFixtures / "test.pub").string()},
            {"TRELVIK_TEST_UPDATE_ENDPOINT", endpoint_},
            {"TRELVIK_TEST_MARKER", (dir_.path() / "marker").string()},
            {"NO_AT_BRIDGE", "1"},
            {"GSETTINGS_BACKEND", "memory"},
            {"TRELVIK_TEST_CONNECT_TO", connect_to_}};
  }

  // Each call spawns a new host process in cwd_. Destroying the returned object kills the process
  // with SIGKILL and reaps it.
  std::unique_ptr<AppProcess> start(std::vector<std::string> args = {}, std::string program = TRELVIK_TEST_HOST) {
    return std::make_unique<AppProcess>(program, args, env(), cwd_);
  }

  // Waits up to the default 20 s for a line starting with ready. Because this is EXPECT rather
  // than ASSERT, the test continues, and its next reads fail on their own.
  std::unique_ptr<AppProcess> start_running(std::vector<std::string> args = {},
                                            std::string program = TRELVIK_TEST_HOST) {
    auto app = start(std::move(args), std::move(program));
    EXPECT_TRUE(app->line_starting("ready")) << "the first start opens its window";
    return app;
  }

  // A later start: it must end with 0 without opening a window of its own.
  void later_start(std::vector<std::string> args) {
    auto later = start(std::move(args));
    // exit_code waits up to 20 s. If the process is still running it returns nullopt, which
    // compares unequal to 0 and fails the check.
    EXPECT_EQ(later->exit_code(), 0);
    // The process has already exited here, so line() returns as soon as the pipe reports end of
    // output unless a line was buffered. The 200 ms only bounds that wait.
    EXPECT_FALSE(later->line(200ms)) << "a later start opens no window";
  }

  // An installed copy of the host (the file an update replaces) and a release on a loopback
  // server: `script` signed with `key`, announced as 0.2.0. Answers the installed path.
  std::filesystem::path publish_update(const std::string& script, const char* key) {
    // installed_ is a byte copy of the host binary, and the update later overwrites exactly this
    // file. That lets the test compare it with the artifact afterwards.
    installed_ = dir_.path() / "app" / "trelvik-desktop";
    std::filesystem::create_directories(installed_.parent_path());
    std::filesystem::copy_file(TRELVIK_TEST_HOST, installed_);
    auto release = dir_.path() / "release";
    std::filesystem::create_directories(release);
    artifact_ = release / "trelvik-desktop";
    std::ofstream(artifact_) << script;
    // minisign -S writes artifact_.minisig beside the artifact, signing with the key named by -s.
    // With other.key the signature does not match test.pub. Output is discarded and only the exit
    // status is checked.
    EXPECT_EQ(std::system(("minisign -S -s " + (kFixtures / key).string() + " -m " +
                           artifact_.string() + " >/dev/null 2>&1").c_str()), 0);
    // The manifest carries the signature file base64-encoded on one line (-w0), so it fits inside
    // a JSON string.
    auto signature = run_text("base64 -w0 " + artifact_.string() + ".minisig");
    server_ = std::make_unique<LocalServer>(dir_.path() / "server.log");
    auto base = "http://127.0.0.1:" + std::to_string(server_->port());
    // The manifest points the linux-x86_64 download at the same loopback server's /file?path=
    // route. It announces 0.2.0, the version the check reply must report.
    std::ofstream(release / "latest.json")
        << "{\"version\": \"0.2.0\", \"notes\": \"Novedades\", \"pub_date\": \"2025-06-01T00:00:00Z\","
           " \"platforms\": {\"linux-x86_64\": {\"url\": \"" << base << "/file?path=" << artifact_.string()
        << "\", \"signature\": \"" << signature << "\"}}}";
    // endpoint_ reaches the host only through env(), so publish_update has to run before the host
    // is started.
    endpoint_ = base + "/file?path=" + (release / "latest.json").string();
    return installed_;
  }

  TempDir dir_;
  PrivateXServer x_;
  std::filesystem::path installed_, artifact_;
  std::unique_ptr<LocalServer> server_;
  // Port 1 on loopback, where these tests start no server, so tests that never publish an update
  // leave the endpoint pointing at nothing they started.
  std::string endpoint_ = "http://127.0.0.1:1/latest.json";
  std::string cwd_ = "/";
  std::string connect_to_ = "::127.0.0.1:1";
};

TEST_F(ApplicationPlugins, ALaterStartHandsItsDeepLinkToTheRunningInstance) {
  // The first start reports its launch link as current. null means it was started without a link.
  auto first = start(std::vector<std::string>{});
  auto current = first->line_starting("current ");
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, "current null");
  ASSERT_TRUE(first->line_starting("ready"));

  const std::string url = "trelvik-desktop://auth/callback?code=abc";
  later_start({url});
  EXPECT_EQ(first->line_starting("event "), "event deep-link://new-url [\"" + url + "\"]");

  // Neither two URLs, nor a URL of another scheme, nor no argument emit anything: the next
  // event is the one of the last start.
  later_start({url, url});
  later_start({"https://www.trelvik.com/auth/callback?code=abc"});
  later_start({});
  const std::string last = "trelvik-desktop://auth/callback?code=last";
  later_start({last});
  EXPECT_EQ(first->line_starting("event "), "event deep-link://new-url [\"" + last + "\"]");
  // get_current answers the latest link the running instance received, not the first one.
  first->send("plugin:deep-link|get_current {}");
  EXPECT_EQ(first->line_starting("reply "), "reply plugin:deep-link|get_current ok [\"" + last + "\"]");
}

TEST_F(ApplicationPlugins, AFirstStartWithALinkKeepsItAsTheCurrentLink) {
  const std::string url = "trelvik-desktop://auth/callback?code=first";
  auto first = start({url});
  EXPECT_EQ(first->line_starting("current "), "current " + url);
  ASSERT_TRUE(first->line_starting("ready"));
  first->send("plugin:deep-link|get_current {}");
  EXPECT_EQ(first->line_starting("reply "), "reply plugin:deep-link|get_current ok [\"" + url + "\"]");
}

TEST_F(ApplicationPlugins, TheDesktopKnowsOurSchemeAfterAStart) {
  auto first = start_running();
  // env -i strips everything but the test folders, XDG_DATA_DIRS included. Only the registration
  // the host wrote under data can answer the query.
  auto query = run_text("env -i PATH=/usr/bin:/bin HOME=" + (dir_.path() / "home").string() +
                        " XDG_DATA_HOME=" + (dir_.path() / "data").string() +
                        " XDG_CONFIG_HOME=" + (dir_.path() / "config").string() +
                        " XDG_DATA_DIRS=" + (dir_.path() / "data").string() +
                        " xdg-mime query default x-scheme-handler/trelvik-desktop");
  EXPECT_EQ(query, "trelvik-desktop.desktop\n");
  auto entry = slurp(dir_.path() / "data" / "applications" / "trelvik-desktop.desktop");
  // The Exec line must quote the host path and pass %u, the desktop-entry field code for a single
  // URL.
  EXPECT_NE(entry.find(std::string("Exec=\"") + TRELVIK_TEST_HOST + "\" %u"), std::string::npos) << entry;
}

TEST_F(ApplicationPlugins, ASocketLeftByAKilledInstanceDoesNotStopTheNextStart) {
  auto crashed = start_running();
  // SIGKILL gives the instance no chance to remove its socket. The next assertion confirms the
  // stale socket file is really left behind before the next start.
  crashed->kill_hard();
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / "run" / "com.trelvik.desktop" / "instance.sock"));
  auto next = start_running();
  const std::string url = "trelvik-desktop://auth/callback?code=after-crash";
  later_start({url});
  EXPECT_EQ(next->line_starting("event "), "event deep-link://new-url [\"" + url + "\"]");
}

TEST_F(ApplicationPlugins, TheUpdaterInstallsASignedVersionAndTheRestartRunsIt) {
  // The new program is a shell script that writes its arguments to the marker file. The marker
  // appears only if the restart runs the replaced file.
  auto installed = publish_update(
      "#!/bin/sh\necho \"new program $*\" > \"$TRELVIK_TEST_MARKER\"\n", "test.key");
  auto app = start_running({}, installed.string());
  app->send("plugin:updater|check {}");
  EXPECT_EQ(app->line_starting("reply "),
            "reply plugin:updater|check ok {\"version\":\"0.2.0\",\"currentVersion\":\"0.1.5\","
            "\"notes\":\"Novedades\",\"pubDate\":\"2025-06-01T00:00:00Z\"}");
  app->send("plugin:updater|download_and_install {\"channel\":\"updater-test\"}");
  const auto size = std::filesystem::file_size(artifact_);
  // Events and the reply reach the page on their own ways: gather both until all are in.
  std::vector<std::string> events;
  std::optional<std::string> reply;
  // The loop stops once the reply and three events have arrived, or when line() times out. A
  // time-out leaves partial results for the checks below to report.
  while (!reply || events.size() < 3) {
    auto next = app->line();
    if (!next) break;
    // substr(19) drops the prefix "event updater-test ", which is 19 characters long.
    if (next->starts_with("event updater-test ")) events.push_back(next->substr(19));
    if (next->starts_with("reply ")) reply = next;
  }
  EXPECT_EQ(reply, "reply plugin:updater|download_and_install ok null");
  // The small script arrives in one Progress chunk whose length equals the announced
  // contentLength.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "{\"event\":\"Started\",\"data\":{\"contentLength\":" + std::to_string(size) + "}}",
                        "{\"event\":\"Progress\",\"data\":{\"chunkLength\":" + std::to_string(size) + "}}",
                        "{\"event\":\"Finished\"}"}));
  EXPECT_EQ(slurp(installed), slurp(artifact_));

  app->send("plugin:process|restart {}");
  EXPECT_EQ(app->line_starting("reply "), "reply plugin:process|restart ok null");
  EXPECT_EQ(app->exit_code(), 0);
  // Polls up to 200 times 50 ms, that is 10 s, for the restarted script to write the marker.
  for (int i = 0; i < 200 && !std::filesystem::exists(dir_.path() / "marker"); ++i) usleep(50000);
  // The restart passes no arguments, so $* is empty and the echo leaves "new program " and a
  // newline.
  EXPECT_EQ(slurp(dir_.path() / "marker"), "new program \n") << "the restart ran the new program";
}

TEST_F(ApplicationPlugins, ARefusedUpdateLeavesTheProgramAsItWas) {
  // The artifact is signed with other.key while the host trusts test.pub, so the install must be
  // refused. The installed file is compared byte for byte before and after.
  auto installed = publish_update("#!/bin/sh\necho tampered\n", "other.key");
  const std::string before = slurp(installed);
  auto app = start_running({}, installed.string());
  app->send("plugin:updater|check {}");
  ASSERT_TRUE(app->line_starting("reply plugin:updater|check ok {"));
  app->send("plugin:updater|download_and_install {\"channel\":\"updater-test\"}");
  EXPECT_EQ(app->line_starting("reply "),
            "reply plugin:updater|download_and_install error "
            "\"La actualización está firmada con otra clave que la esperada.\"");
  EXPECT_EQ(slurp(installed), before);
}

TEST_F(ApplicationPlugins, ThePageReachesNoDialogAndOnlyWebAndMailLinks) {
  // Each refused command still answers with a reply line, so the test can read the answers in
  // order.
  auto app = start_running();
  app->send("plugin:dialog|save {}");
  auto refused = app->line_starting("reply ");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with("reply plugin:dialog|save error")) << *refused;
  app->send("plugin:shell|open {\"path\":\"file:///etc/passwd\"}");
  EXPECT_EQ(app->line_starting("reply "),
            "reply plugin:shell|open error \"Solo podemos abrir enlaces web (http o https) o de "
            "correo (mailto): file:///etc/passwd\"");
  app->send("plugin:process|exit {}");
  auto exit_refused = app->line_starting("reply ");
  ASSERT_TRUE(exit_refused);
  EXPECT_TRUE(exit_refused->starts_with("reply plugin:process|exit error")) << *exit_refused;
}

TEST_F(ApplicationPlugins, ThePageFetchesThroughTheShellOnlyWithinTheScope) {
  // The server is started and its port put into connect_to_ before the host starts, since the
  // environment is fixed at spawn.
  LocalServer server(dir_.path() / "server.log");
  connect_to_ = "::127.0.0.1:" + std::to_string(server.port());
  auto app = start_running();
  // The body bytes 104, 105, 0 and 255 include a zero and a 255, so they must pass through as
  // bytes, not text.
  app->send(R"(plugin:http|fetch {"clientConfig":{"method":"POST","url":"http://localhost:3000/echo",)"
            R"("headers":[["x-test","1"]],"data":[104,105,0,255]}})");
  EXPECT_EQ(app->line_starting("reply "), "reply plugin:http|fetch ok 1");
  app->send(R"(plugin:http|fetch_send {"rid":1})");
  auto head = app->line_starting("reply ");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with(R"(reply plugin:http|fetch_send ok {"status":200,"statusText":"OK",)"
                                R"("url":"http://localhost:3000/echo","headers":[)")) << *head;
  EXPECT_NE(head->find(R"(["X-Request-Method","POST"])"), std::string::npos) << *head;
  app->send(R"(plugin:http|fetch_read_body {"rid":1})");
  // The four body bytes and the end-of-body flag.
  EXPECT_EQ(app->line_starting("reply "), "reply plugin:http|fetch_read_body ok <5 bytes>");

  // The address is outside the allowed scope and must be refused with an error. The log check
  // shows only that the loopback server never received it.
  app->send(R"(plugin:http|fetch {"clientConfig":{"method":"GET","url":"https://trelvik.supabase.co/rest/v1/x"}})");
  EXPECT_EQ(app->line_starting("reply "),
            "reply plugin:http|fetch error \"La dirección no está permitida: https://trelvik.supabase.co/rest/v1/x\"");
  EXPECT_EQ(server.log().find("supabase"), std::string::npos);

  // A request still waiting when its page is replaced ends with that page.
  app->send(R"(plugin:http|fetch {"clientConfig":{"url":"http://localhost:3000/hang"}})");
  EXPECT_EQ(app->line_starting("reply "), "reply plugin:http|fetch ok 2");
  app->send(R"(plugin:http|fetch_send {"rid":2})");
  // reload-main replaces the page while fetch_send for rid 2 is still waiting. That send must
  // answer cancelled, and the resource must then be gone for fetch_read_body.
  app->send("reload-main");
  EXPECT_EQ(app->line_starting("reply "), "reply plugin:http|fetch_send error \"La solicitud se canceló.\"");
  app->send(R"(plugin:http|fetch_read_body {"rid":2})");
  EXPECT_EQ(app->line_starting("reply "), "reply plugin:http|fetch_read_body error \"La solicitud ya no existe.\"");
}

// The save dialog with the keyboard, as a user would: Escape cancels; a typed path is the
// answer; an existing file asks to be replaced and Return confirms.
class SaveDialogTest : public ApplicationPlugins {
 protected:
  std::string xdotool(const std::string& args) {
    // DISPLAY points xdotool at the private server. Its stderr is discarded and its stdout is
    // returned as text.
    return run_text("DISPLAY=" + x_.display() + " xdotool " + args + " 2>/dev/null");
  }
  std::set<std::string> windows(pid_t pid) {
    // An empty pattern with --pid lists every visible window of that process, one id per line.
    auto ids = xdotool("search --onlyvisible --pid " + std::to_string(pid) + " ''");
    std::set<std::string> out;
    std::istringstream in(ids);
    for (std::string l; std::getline(in, l);) out.insert(l);
    return out;
  }
  // Waits until the process shows a window that is not among `known` and answers it.
  std::string wait_for_new_window(pid_t pid, const std::set<std::string>& known) {
    // Polls for up to 200 times 50 ms, that is 10 s. It returns an empty string on time-out, which
    // the callers assert against.
    for (int i = 0; i < 200; ++i) {
      for (const auto& id : windows(pid))
        if (!known.contains(id)) return id;
      usleep(50000);
    }
    return {};
  }

  // Focuses `window` once it had time to map.
  void focus(const std::string& window) {
    // A fixed 300 ms pause before focusing. The --sync option then makes xdotool wait until the
    // focus has moved.
    usleep(300000);
    xdotool("windowfocus --sync " + window);
  }

  // Types `name` over the proposed one in the open dialog `dialog` and confirms it.
  void type_name_and_confirm(const std::string& dialog, const std::string& name) {
    focus(dialog);
    // ctrl+a selects the proposed name so the typed one replaces it. --clearmodifiers releases any
    // held modifiers so they do not alter the keys.
    xdotool("key --clearmodifiers ctrl+a");
    xdotool("type --delay 40 " + name);
    xdotool("key --clearmodifiers Return");
  }
};

TEST_F(SaveDialogTest, EscapeCancelsAndATypedPathIsTheAnswer) {
  // The dialog opens in the program's working folder: a folder of its own, so the name typed
  // there is the only one the entry's completion can offer.
  auto target = dir_.path() / "out" / "chosen.mp3";
  std::filesystem::create_directories(target.parent_path());
  // cwd_ must be set before start_running, because it becomes the host's working folder and the
  // folder the dialog opens in.
  cwd_ = target.parent_path().string();
  auto app = start_running();
  usleep(500000);  // let the main window map
  // The known window ids are taken after the main window has mapped, so any later new window is
  // the dialog.
  const auto base = windows(app->pid());

  app->send("save Trelvik-grabacion-abc.mp3");
  auto dialog = wait_for_new_window(app->pid(), base);
  ASSERT_FALSE(dialog.empty()) << "the dialog opened";
  focus(dialog);
  xdotool("key --clearmodifiers Escape");
  EXPECT_EQ(app->line_starting("cancelled", 10s), "cancelled");

  app->send("save Trelvik-grabacion-abc.mp3");
  dialog = wait_for_new_window(app->pid(), base);
  ASSERT_FALSE(dialog.empty());
  type_name_and_confirm(dialog, "chosen.mp3");
  EXPECT_EQ(app->line_starting("saved", 10s), "saved " + target.string());

  std::ofstream(target) << "existing";
  app->send("save Trelvik-grabacion-abc.mp3");
  dialog = wait_for_new_window(app->pid(), base);
  ASSERT_FALSE(dialog.empty());
  type_name_and_confirm(dialog, "chosen.mp3");
  // The question whether to replace the existing file: Return takes its default answer.
  auto with_dialog = base;
  // The save dialog stays open under the question, so it is added to the known ids. Otherwise it
  // would be found again in place of the question.
  with_dialog.insert(dialog);
  auto question = wait_for_new_window(app->pid(), with_dialog);
  ASSERT_FALSE(question.empty()) << "the dialog asks before replacing";
  focus(question);
  xdotool("key --clearmodifiers Return");
  EXPECT_EQ(app->line_starting("saved", 10s), "saved " + target.string());
}

TEST_F(SaveDialogTest, ClosingTheWindowUnderAnOpenDialogAnswersCancelled) {
  auto app = start_running();
  usleep(500000);
  const auto base = windows(app->pid());
  app->send("save Trelvik-grabacion-abc.mp3");
  ASSERT_FALSE(wait_for_new_window(app->pid(), base).empty());
  // close-main closes the main window while the save dialog is still open. The pending save must
  // answer cancelled and the host must exit with 0.
  app->send("close-main");
  EXPECT_EQ(app->line_starting("cancelled", 10s), "cancelled") << "the waiting save is not left hanging";
  EXPECT_EQ(app->exit_code(), 0);
}

}  // namespace
