// The real shell with this program's plug-ins, on a small configuration of its own, for the
// application-level plug-in tests. It prints what the tests look for, one line each:
//   "ready"                      once window "main" is open and the set-up step ran
//   "current <json>"             the deep-link plug-in's current link at that moment
//   "event <name> <json>"        every deep-link and updater-channel event
//   "reply <command> ok|error <body>"  the answer to a command read from stdin
// Each stdin line is "<command> <json arguments>", routed like a call from window "main"'s page
// (capability check included); "save <name>" asks the save dialog from a worker thread and
// prints "saved <path>" or "cancelled"; "close-main" destroys window "main" (as the page closing it does);
// "reload-main" loads its page again (a new page commits). Raw replies print as "<N bytes>".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/app.h"
#include "shell/builder.h"
#include "shell/call_dispatch.h"
#include "shell/context.h"
#include "shell/plugins/application_plugins.h"
#include "shell/plugins/deep_link/deep_link_plugin.h"
#include "shell/plugins/deep_link/second_launch.h"
#include "shell/plugins/http/http_plugin.h"
#include "shell/window.h"

namespace {

using namespace trelvik;
std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

shell::Context host_context() {
  shell::Context c;
  c.identifier = "com.trelvik.desktop";
  c.package = {"Trelvik", env_or("TRELVIK_TEST_VERSION", "0.1.5"), "Trelvik Desktop Application",
               "trelvik-desktop", "Trelvik"};
  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Trelvik";
  main.width = 500;
  main.height = 400;
  c.windows.push_back(main);
  c.csp = "default-src 'self'";
  c.dev_csp = c.csp;
  std::ifstream key(env_or("TRELVIK_TEST_PUBKEY", ""));
  std::stringstream pubkey;
  pubkey << key.rdbuf();
  c.plugins = {{"deep-link", {{"desktop", {{"schemes", {"trelvik-desktop"}}}}}},
               {"updater",
                {{"endpoints", {env_or("TRELVIK_TEST_UPDATE_ENDPOINT", "http://127.0.0.1:1/latest.json")}},
                 {"pubkey", pubkey.str()}}}};
  c.http_scope = {"https://www.trelvik.com/*", "https://trelvik.com/*", "http://localhost:3000/*"};
  c.capabilities.push_back(shell::Capability{
      "main-capability",
      {"main"},
      {"plugin:deep-link|get_current", "plugin:shell|open", "plugin:process|restart",
       "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
       "plugin:updater|download_and_install", "plugin:http|fetch", "plugin:http|fetch_send",
       "plugin:http|fetch_read_body", "plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body"}});
  return c;
}

void route(const shell::AppPtr& app, std::string command, std::string args) {
  app->run_on_main([app, command, args]() mutable {
    lib::CommandCall call;
    call.name = command;
    call.payload = args;
    call.window_label = "main";
    call.respond = [command](lib::CommandReply reply) {
      std::string body;
      if (auto* text = std::get_if<std::string>(&reply.body)) body = *text;
      else if (auto* bytes = std::get_if<lib::Bytes>(&reply.body))
        body = "<" + std::to_string(bytes->size()) + " bytes>";
      else body = "<a file's bytes>";
      say("reply " + command + (reply.ok ? " ok " : " error ") + body);
    };
    shell::dispatch_call(*app, std::move(call), true);
  });
}

void read_commands(std::weak_ptr<shell::App> weak, std::shared_ptr<const lib::SaveDialog> dialog) {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto app = weak.lock();
    if (!app) return;
    auto space = line.find(' ');
    std::string command = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "close-main") {
      app->run_on_main([app] {
        if (auto* main = app->window("main")) gtk_widget_destroy(GTK_WIDGET(main->gtk_window()));
      });
    } else if (command == "reload-main") {
      app->run_on_main([app] {
        if (auto* main = app->window("main")) webkit_web_view_reload(main->web_view());
      });
    } else if (command == "save") {
      app->spawn([dialog, rest] {
        auto chosen = dialog->ask_save_path({"main", rest, {{"Audio MP3", {"mp3"}}}});
        if (!chosen) return say("cancelled");
        if (auto* path = std::get_if<std::filesystem::path>(&*chosen)) say("saved " + path->string());
        else say("saved-url " + std::get<lib::FileUrl>(*chosen).url);
      });
    } else {
      route(app, command, rest);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  shell::Builder builder;
  builder.plugin(shell::plugins::single_instance_plugin());
  for (auto& plugin : shell::plugins::service_plugins()) {
    // TRELVIK_TEST_CONNECT_TO routes the HTTP plug-in's connections to a loopback server.
    if (const char* route = std::getenv("TRELVIK_TEST_CONNECT_TO"); route && plugin->name() == "http")
      plugin = std::make_unique<shell::plugins::HttpPlugin>(shell::plugins::TransportSettings{{route}, {}});
    builder.plugin(std::move(plugin));
  }
  auto dialog = shell::plugins::save_dialog_for(builder.handle());
  std::weak_ptr<shell::App> weak = builder.handle();
  builder.setup([weak, dialog](shell::App& app) -> std::expected<void, std::string> {
    if (auto registered = shell::plugins::register_url_schemes(app); !registered) return registered;
    for (const char* event : {"deep-link://new-url", "updater-test"}) {
      std::string name = event;
      app.listen(name, [name](std::string_view payload) { say("event " + name + " " + std::string(payload)); });
    }
    auto current = app.plugin<shell::plugins::DeepLinkPlugin>()->current();
    say("current " + (current ? current->front() : std::string("null")));
    say("ready");
    std::thread(read_commands, weak, dialog).detach();
    return {};
  });
  shell::RunOptions options;
  options.args.assign(argv, argv + argc);
  options.ephemeral_storage = true;
  auto result = builder.run(host_context(), options);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text.c_str());
    return 101;
  }
  return *result;
}
