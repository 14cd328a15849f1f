/*
 * Checks the simulated audio host that the capture tests run on. A stream that has been dropped
 * stays silent even when its device then raises an error. Steps scheduled on the host's timeline
 * run in the order of their delays, not in the order they were queued. An output device is neither
 * listed nor defaulted as an input. Where the outcome comes later, the tests poll with eventually.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "capture_fixture.h"

namespace trelvik::testing {
namespace {

class SimulatedHostTest : public CaptureFixture {};

TEST_F(SimulatedHostTest, NoCallbackRunsOnceTheStreamIsDropped) {
  const auto device = host->add_device(mic("Micro", "{mic}"));
  // The counters are held by shared pointer, so each callback owns a copy of its counter instead
  // of referring to the test's stack.
  auto blocks = std::make_shared<std::atomic<int>>(0);
  auto errors = std::make_shared<std::atomic<int>>(0);
  auto stream = host->input_devices()->at(0)->build_input_stream(
      {1, 48000, pa::SampleFormat::F32}, [blocks](const pa::InputData&) { ++*blocks; },
      [errors](const std::string&) { ++*errors; });
  ASSERT_TRUE(stream);
  // This gives a stream that is built but not started the time to deliver blocks if it wrongly
  // did.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(blocks->load(), 0) << "a built stream delivers nothing before it is started";
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(eventually([&] { return blocks->load() > 2; }));
  // Resetting drops the stream. From here on, neither the block callback nor the error callback
  // may run.
  stream->reset();
  const int after_drop = blocks->load();
  // The error is raised on the device after the drop, so the error counter must stay at zero.
  host->raise_stream_error(device, "tarde");
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(blocks->load(), after_drop);
  EXPECT_EQ(errors->load(), 0);
  EXPECT_EQ(host->live_streams(device), 0u);
}

TEST_F(SimulatedHostTest, ScheduledStepsRunOnTheTimeline) {
  const auto device = host->add_device(mic("Micro", "{mic}"));
  // The replug is queued before the unplug but at a later delay. The unplug runs at 10 ms and the
  // replug at 30 ms, so the default input first vanishes and then returns.
  host->schedule(30ms, [device](sim::SimulatedHost& h) { h.replug(device); });
  host->schedule(10ms, [device](sim::SimulatedHost& h) { h.unplug(device); });
  ASSERT_TRUE(eventually([&] { return host->default_input_device() == nullptr; }));
  EXPECT_TRUE(host->input_devices()->empty());
  ASSERT_TRUE(eventually([&] { return host->default_input_device() != nullptr; }));
}

TEST_F(SimulatedHostTest, OutputDevicesAreNotInputsAndHaveOnlyAnOutputConfiguration) {
  host->add_device(speakers("Altavoces", "{out}"));
  EXPECT_TRUE(host->input_devices()->empty());
  EXPECT_EQ(host->default_input_device(), nullptr);
  auto out = host->default_output_device();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->default_output_config());
  EXPECT_FALSE(out->default_input_config());
  // The device id is the host name and the endpoint, joined by a colon.
  EXPECT_EQ(out->id()->to_string(), "wasapi:{out}");
}

}  // namespace
}  // namespace trelvik::testing
