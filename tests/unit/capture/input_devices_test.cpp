/*
 * Checks the input-device helpers against CaptureFixture's simulated host. The listing keeps only
 * input devices, one per name, with the default first. find_input_device and wanted_device_key
 * resolve a wish by key or name, falling back to the default only when there is no wish.
 */
#include <gtest/gtest.h>

#include "audio/input_devices.h"
#include "capture_fixture.h"

namespace trelvik::testing {
namespace {

using audio::InputDeviceInfo;

class InputDevices : public CaptureFixture {};

// Expected result: speakers are skipped, the second "Micrófono A" is dropped because an earlier
// device has that name, and the nameless device is left out. C is moved to the front because it is
// the default, even though it was added last.
TEST_F(InputDevices, ListsOneEntryPerNameWithTheDefaultFirst) {
  host->add_device(mic("Micrófono A", "{a}"));
  host->add_device(speakers("Altavoces", "{out}"));
  host->add_device(mic("Micrófono B", "{b}"));
  host->add_device(mic("Micrófono A", "{a2}"));  // same name as an earlier one
  host->add_device(sim::DeviceScript{std::nullopt, "{nameless}"});
  const auto c = host->add_device(mic("Micrófono C", "{c}"));
  host->set_default_input(c);

  auto list = audio::enumerate_input_devices(*host);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<InputDeviceInfo>{{"wasapi:{c}", "Micrófono C", true},
                                                 {"wasapi:{a}", "Micrófono A", false},
                                                 {"wasapi:{b}", "Micrófono B", false}}));
  // The JSON keeps the listing order and spells the flag isDefault.
  EXPECT_EQ(audio::to_json(*list),
            R"([{"id":"wasapi:{c}","name":"Micrófono C","isDefault":true},)"
            R"({"id":"wasapi:{a}","name":"Micrófono A","isDefault":false},)"
            R"({"id":"wasapi:{b}","name":"Micrófono B","isDefault":false}])");
}

// Duplicate names are removed before the default is marked. The default here shares its name with
// an earlier device, so it disappears and no entry is marked default.
TEST_F(InputDevices, ADefaultHiddenBehindAnEarlierNameIsNotListed) {
  host->add_device(mic("Micrófono", "{first}"));
  const auto second = host->add_device(mic("Micrófono", "{second}"));
  host->set_default_input(second);
  auto list = audio::enumerate_input_devices(*host);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<InputDeviceInfo>{{"wasapi:{first}", "Micrófono", false}}));
}

TEST_F(InputDevices, EdgeCasesOfTheList) {
  auto empty = audio::enumerate_input_devices(*host);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty()) << "no devices is an empty list, not an error";

  // With no identifier the name doubles as the id, as in the expected entry.
  host->add_device(sim::DeviceScript{"Sin id", std::nullopt});
  host->set_default_input(std::nullopt);
  auto list = audio::enumerate_input_devices(*host);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<InputDeviceInfo>{{"Sin id", "Sin id", false}}))
      << "an unreadable identifier falls back to the name; no default means none is marked";

  // A listing failure becomes an error with a fixed prefix rather than an empty list.
  host->fail_listing("servicio de audio detenido");
  auto failed = audio::enumerate_input_devices(*host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No pudimos leer los micrófonos del equipo: servicio de audio detenido");
}

// Lookup walks devices in host order and returns the first whose key or name equals the wish
// exactly. So the first device, whose name is the second device's key, wins that wish.
TEST_F(InputDevices, FindsTheEarliestDeviceMatchingByKeyOrName) {
  host->add_device(mic("wasapi:{later}", "{earlier}"));  // its name is the later device's key
  host->add_device(mic("Micrófono", "{later}"));
  struct Case {
    std::string wanted;
    std::optional<std::string> found_key;
  };
  const Case cases[] = {
      {"wasapi:{later}", "wasapi:{earlier}"},  // earlier device's name wins over later's key
      {"Micrófono", "wasapi:{later}"},
      {"wasapi:{earlier}", "wasapi:{earlier}"},
      {"micrófono", std::nullopt},  // case-sensitive
      {"", std::nullopt},
      {"wasapi:{unplugged}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto device = audio::find_input_device(*host, c.wanted);
    EXPECT_EQ(device ? audio::device_key(*device) : std::nullopt, c.found_key) << c.wanted;
    // wanted_device_key must agree with find_input_device on every explicit wish.
    EXPECT_EQ(audio::wanted_device_key(*host, c.wanted), c.found_key) << c.wanted;
  }
  host->fail_listing("sin servicio");
  EXPECT_FALSE(audio::find_input_device(*host, "Micrófono")) << "a listing failure finds nothing";
}

// With no default set explicitly, the simulated host's default is the first device added, A.
TEST_F(InputDevices, WithoutAWishTheKeyFollowsTheDefault) {
  const auto a = host->add_device(mic("A", "{a}"));
  const auto b = host->add_device(mic("B", "{b}"));
  EXPECT_EQ(audio::wanted_device_key(*host, std::nullopt), "wasapi:{a}");
  host->set_default_input(b);
  EXPECT_EQ(audio::wanted_device_key(*host, std::nullopt), "wasapi:{b}");
  host->unplug(b);
  EXPECT_EQ(audio::wanted_device_key(*host, std::nullopt), std::nullopt);
  // An unplugged default gives no key. A wish naming an unplugged device also gives none, instead
  // of falling back to the default.
  EXPECT_EQ(audio::wanted_device_key(*host, "wasapi:{b}"), std::nullopt);
  (void)a;
}

}  // namespace
}  // namespace trelvik::testing
