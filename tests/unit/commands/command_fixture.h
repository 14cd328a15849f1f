#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/command_router.h"
#include "lib/save_dialog.h"
#include "platform/windows/window_system.h"
#include "unit/recorder/recorder_fixture.h"

namespace trelvik::testing {

// A save dialog that answers what the test scripted and remembers what it was asked.
class ScriptedSaveDialog : public lib::SaveDialog {
 public:
  std::optional<lib::SaveDestination> ask_save_path(
      const lib::SaveDialogRequest& request) const override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return answer_;
  }
  void answer(std::optional<lib::SaveDestination> destination) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(destination);
  }
  std::vector<lib::SaveDialogRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<lib::SaveDialogRequest> requests_;
  std::optional<lib::SaveDestination> answer_;
};

// A desktop with a fixed set of windows, or one that cannot be listed.
class FixedWindowSystem : public platform::windows::WindowSystem,
                          public platform::windows::WindowQueries {
 public:
  struct Window {
    platform::windows::WindowHandle handle;
    std::uint32_t pid;
    std::string title;
  };
  std::vector<Window> windows;
  bool fail = false;

  std::expected<void, std::string> enumerate_windows(
      const platform::windows::WindowVisitor& visit) const override {
    if (fail) return std::unexpected(std::string("no display"));
    for (const auto& w : windows)
      if (!visit(*this, w.handle)) break;
    return {};
  }
  bool is_visible(platform::windows::WindowHandle) const override { return true; }
  std::optional<std::string> title(platform::windows::WindowHandle window) const override {
    for (const auto& w : windows)
      if (w.handle == window) return w.title;
    return std::nullopt;
  }
  std::uint32_t process_id(platform::windows::WindowHandle window) const override {
    for (const auto& w : windows)
      if (w.handle == window) return w.pid;
    return 0;
  }
};

// The bytes a file reply sends: the file's, from its position to its end.
inline lib::Bytes rest_of_file(const lib::ReplyFile& file) {
  lib::Bytes bytes;
  std::uint8_t block[64 * 1024];
  for (ssize_t n; (n = ::read(file.fd(), block, sizeof block)) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  return bytes;
}

// What one call came back with.
struct Answer {
  bool ok = false;
  std::string json;  // the JSON text of a JSON reply or of an error
  lib::Bytes raw;    // the bytes of a raw reply
  bool is_raw = false;

  // The error text, as the page's promise is rejected with it.
  std::string error_text() const {
    EXPECT_FALSE(ok) << "expected a failure, got " << json;
    return nlohmann::json::parse(json).get<std::string>();
  }

  static Answer from(lib::CommandReply reply) {
    Answer answer;
    answer.ok = reply.ok;
    if (auto* text = std::get_if<std::string>(&reply.body)) {
      answer.json = *text;
    } else if (auto* bytes = std::get_if<lib::Bytes>(&reply.body)) {
      answer.is_raw = true;
      answer.raw = std::move(*bytes);
    } else {
      answer.is_raw = true;
      answer.raw = rest_of_file(std::get<lib::ReplyFile>(reply.body));
    }
    return answer;
  }
};

// A router over the recorder fixture's simulated host, with a scripted dialog and windows.
class CommandFixture : public RecorderFixture {
 protected:
  CommandFixture() {
    windows->windows = {{0x1a2b, 4242, "Reunión"}, {0x10, 4243, "agenda"}};
    lib::CommandContext context;
    context.app = app;
    context.recorder = recorder;
    context.audio_host = host;
    context.windows = windows;
    context.captures = starters;
    context.save_dialog = dialog;
    router.emplace(std::move(context), 4);
  }
  ~CommandFixture() override { router.reset(); }

  // Routes one call and waits for its answer; fails the test when it is not handled or never
  // answered.
  Answer call(std::string name, lib::CommandPayload payload = std::string("{}"),
              std::string window = "main") {
    std::promise<lib::CommandReply> replied;
    auto reply = replied.get_future();
    lib::CommandCall call{std::move(name), std::move(payload), std::move(window),
                          [&replied](lib::CommandReply r) { replied.set_value(std::move(r)); }};
    const std::string shown = call.name;
    if (!router->route(std::move(call))) {
      ADD_FAILURE() << shown << " was not handled";
      return {};
    }
    if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << shown << " was never answered";
      std::abort();  // the promise lives on this stack: do not return under a pending call
    }
    return Answer::from(reply.get());
  }

  std::shared_ptr<audio::AudioState> recorder = std::make_shared<audio::AudioState>();
  std::shared_ptr<FixedWindowSystem> windows = std::make_shared<FixedWindowSystem>();
  std::shared_ptr<ScriptedSaveDialog> dialog = std::make_shared<ScriptedSaveDialog>();
  std::optional<lib::CommandRouter> router;
};

}  // namespace trelvik::testing
