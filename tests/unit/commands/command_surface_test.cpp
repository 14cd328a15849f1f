#include "app/command_surface.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>

#include "shell/builder.h"

namespace trelvik::app {
namespace {

lib::CommandReply call(const lib::CommandHandler& handler, std::string name) {
  std::promise<lib::CommandReply> replied;
  auto reply = replied.get_future();
  EXPECT_TRUE(handler(lib::CommandCall{std::move(name), std::string("{}"), "main",
                                       [&replied](lib::CommandReply r) { replied.set_value(std::move(r)); }}));
  if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the call was never answered";
    std::abort();  // the promise lives on this stack
  }
  return reply.get();
}

// The router starts its workers on the first call, inside WebKit's callback: when the system
// refuses a thread, that call is answered with an error (nothing is thrown through the
// callback) and the next call tries again.
TEST(CommandSurface, ARouterThatCannotStartAnswersTheCallAndTheNextCallTriesAgain) {
  shell::Builder builder;
  int attempts = 0;
  CommandSurface surface(builder.handle(), nullptr,
                         [&attempts](lib::CommandContext context) -> std::unique_ptr<lib::CommandRouter> {
                           if (++attempts == 1)
                             throw std::system_error(EAGAIN, std::generic_category(), "no thread");
                           return std::make_unique<lib::CommandRouter>(std::move(context), 1);
                         });
  const lib::CommandHandler handler = surface.handler();

  const lib::CommandReply refused = call(handler, "is_recording");
  EXPECT_FALSE(refused.ok);
  const auto* text = std::get_if<std::string>(&refused.body);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->starts_with("\"" + std::string(kCommandsUnavailable))) << *text;

  const lib::CommandReply answered = call(handler, "is_recording");
  EXPECT_TRUE(answered.ok);
  EXPECT_EQ(std::get<std::string>(answered.body), "false");
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(surface.shutdown_within(std::chrono::seconds(5)));
}

// The command tasks, and the recordings they start, reach the application through the handle
// of their context; holding it must not keep the application alive, or the last thread to let go
// would destroy it (and join itself). Once the application has gone the handle only fails.
TEST(CommandSurface, WhatTheCommandsHoldOfTheApplicationDoesNotKeepItAlive) {
  audio::AppHandlePtr held;
  std::weak_ptr<shell::App> application;
  {
    shell::Builder builder;
    application = builder.handle();
    CommandSurface surface(builder.handle(), nullptr, [&held](lib::CommandContext context) {
      held = context.app;
      return std::make_unique<lib::CommandRouter>(std::move(context), 1);
    });
    EXPECT_TRUE(call(surface.handler(), "is_recording").ok);
    EXPECT_TRUE(surface.shutdown_within(std::chrono::seconds(5)));
  }
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(application.expired()) << "a command's handle kept the application alive";
  EXPECT_FALSE(held->emit("recording-tick", "{}").has_value());
  EXPECT_FALSE(held->app_data_dir().has_value());
}

}  // namespace
}  // namespace trelvik::app
