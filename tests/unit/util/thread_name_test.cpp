#include "util/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace trelvik {
namespace {

TEST(ThreadName, SystemNameKeepsAtMost15BytesOnACharacterBoundary) {
  EXPECT_EQ(system_thread_name("trelvik-mezcla"), "trelvik-mezcla");
  EXPECT_EQ(system_thread_name("trelvik-audio-aplicacion"), "trelvik-audio-a");
  // "ó" is two bytes at offsets 14-15: it must not be cut in half.
  EXPECT_EQ(system_thread_name("trelvik-microfó-x"), "trelvik-microf");
}

TEST(ThreadName, NamesTheRunningThreadAndKeepsTheFullName) {
  std::jthread t([] {
    set_current_thread_name("trelvik-audio-sistema");
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    EXPECT_STREQ(buf, "trelvik-audio-s");
    EXPECT_EQ(current_thread_name(), "trelvik-audio-sistema");
  });
}

}  // namespace
}  // namespace trelvik
