#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/audio/audio_host.h"

namespace trelvik::platform::audio::pulse {

// How a host's record streams take their audio from the server.
struct RecordStreamShape {
  // The piece the server is asked for. The recording mixes blocks of 200 ms and shows levels
  // every 250 ms, so a quarter of a block keeps both on time (a block is ready at most 50 ms
  // after its last sample was captured), while every piece costs the sound server and
  // libpulse's thread a wake-up each: 20 ms pieces cost two and a half times as many for
  // nothing the user sees. It is also the longest a drop waits for the last piece.
  std::chrono::microseconds fragment{50'000};
  // Smaller pieces are joined up to this before they go on: the server sends smaller and more
  // frequent ones when another client of the device (a call application) asks for a shorter
  // latency. Zero hands on every piece as it comes.
  std::chrono::microseconds min_block{40'000};
};

// The PulseAudio host ("pulse"): sources that are not monitors are the input devices; the
// default sink is the output device, whose input streams record its monitor. `server` picks a
// server address; without it libpulse's usual lookup applies (PULSE_SERVER, the user's runtime
// folder). Dropping a running stream hands on what its source captured up to the drop first:
// it waits for the server's next piece, at most about 100 ms. `shape` is for benchmarks that
// compare shapes in one run.
HostPtr make_pulse_host(std::optional<std::string> server = std::nullopt,
                        RecordStreamShape shape = {});

}  // namespace trelvik::platform::audio::pulse
