/*
 * Checks host_from_setting, which picks an audio host from an optional setting. An absent or empty
 * setting and "pulse" give the pulse host, "simulated:" with a known scenario gives a simulated
 * host named wasapi, and anything else is an error. It also checks that named scenarios come with
 * their devices and defaults.
 */
#include <gtest/gtest.h>

#include "platform/audio/host_selection.h"
#include "audio/input_devices.h"

namespace trelvik::testing {
namespace {

namespace pa = platform::audio;

TEST(HostSelection, PulseByDefaultSimulatedOnlyWhenAsked) {
  struct Case {
    std::optional<std::string_view> setting;
    std::string host;
  };
  const Case cases[] = {{std::nullopt, "pulse"}, {"", "pulse"}, {"pulse", "pulse"},
                        {"simulated:default", "wasapi"}};
  for (const auto& c : cases) {
    auto host = pa::host_from_setting(c.setting);
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ((*host)->name(), c.host);
  }
  // "simulated:" with no scenario is refused like an unknown scenario, and other host names are
  // not accepted.
  for (std::string_view bad : {"simulated:nope", "alsa", "simulated:"})
    EXPECT_FALSE(pa::host_from_setting(bad)) << bad;
}

TEST(HostSelection, ScenariosOfferTheirDevices) {
  auto host = pa::host_from_setting("simulated:two-microphones");
  ASSERT_TRUE(host);
  auto list = audio::enumerate_input_devices(**host);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[0].is_default);
  EXPECT_TRUE((*list)[0].id.starts_with("wasapi:"));
  EXPECT_NE((*host)->default_output_device(), nullptr);

  auto none = pa::host_from_setting("simulated:no-microphone");
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)->default_input_device(), nullptr);
}

}  // namespace
}  // namespace trelvik::testing
