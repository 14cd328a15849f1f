// A program built on the shell with a command handler of its own, for the application tests
// that need what the real commands cannot show on cue: an event emitted from a worker thread,
// a failing set-up step, and a page from elsewhere put into window "main" by the program itself
// (`--foreign-page URL`), whose calls must reach no command ("program_command" says on
// standard error when it runs), a load the program starts itself ("load_uri {url}"), for
// loads that never commit a page, and a file reply ("read_file {path}") for the raw reply
// without the page extension (there is none beside the harness; "cutTo" cuts the file short
// after the answer).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/build_context.h"
#include "shell/builder.h"
#include "shell/call_dispatch.h"
#include "shell/window.h"

using namespace trelvik;

// What a file reply of the harness answers when its bytes do not arrive whole.
constexpr const char* kFileCutShort = "El archivo llegó incompleto.";

int main(int argc, char** argv) {
  shell::RunOptions options;
  bool fail_setup = false;
  std::string foreign_page;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--automation") options.automation = true;
    else if (arg == "--fail-setup") fail_setup = true;
    else if (arg == "--foreign-page" && i + 1 < argc) foreign_page = argv[++i];
    else options.args.push_back(arg);
  }
  options.ephemeral_storage = true;

  shell::Builder builder;
  std::weak_ptr<shell::App> weak = builder.handle();
  builder.invoke_handler([weak](lib::CommandCall&& call) {
    if (call.name == "program_command") {
      std::fputs("harness: program_command ran\n", stderr);
      call.respond(lib::CommandReply::json("true"));
      return true;
    }
    auto app = weak.lock();
    if (call.name == "load_uri") {
      auto args = nlohmann::json::parse(std::get<std::string>(call.payload), nullptr, false);
      if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) return false;
      app->window("main")->load_program_uri(args["url"].get<std::string>());
      call.respond(lib::CommandReply::json("null"));
      return true;
    }
    if (call.name == "read_file") {
      auto args = nlohmann::json::parse(std::get<std::string>(call.payload), nullptr, false);
      if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) return false;
      const std::string path = args["path"].get<std::string>();
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        call.respond(shell::error_reply("no such file"));
        return true;
      }
      lib::ReplyFile file(fd, static_cast<std::uint64_t>(info.st_size), kFileCutShort);
      // "cutTo": the file loses its end after the answer was made, before any byte is sent.
      if (args.contains("cutTo") && args["cutTo"].is_number_unsigned() &&
          ::truncate(path.c_str(), args["cutTo"].get<off_t>()) != 0) {
        call.respond(shell::error_reply("cannot cut the file"));
        return true;
      }
      call.respond(lib::CommandReply::raw_file(std::move(file)));
      return true;
    }
    if (call.name != "emit_from_worker") return false;
    // The event leaves from a thread of its own, as the recorder's threads do.
    std::thread worker([app, respond = std::move(call.respond)]() mutable {
      auto sent = app->emit("harness-event", R"({"from":"worker"})");
      respond(sent ? lib::CommandReply::json("null") : shell::error_reply(sent.error()));
    });
    worker.join();
    return true;
  });
  if (!foreign_page.empty()) {
    builder.setup([foreign_page](shell::App& app) -> std::expected<void, std::string> {
      app.window("main")->load_program_uri(foreign_page);
      return {};
    });
  }
  if (fail_setup) {
    builder.setup([](shell::App& app) -> std::expected<void, std::string> {
      const bool open = app.window("main") != nullptr;
      return std::unexpected(std::string("no pudimos registrar el esquema (ventana main ") +
                             (open ? "abierta)" : "ausente)"));
    });
  }
  auto result = builder.run(config::build_context(config::embedded_assets()), options);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text.c_str());
    return 101;
  }
  return *result;
}
