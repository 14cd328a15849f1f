#pragma once

#include <atomic>
#include <memory>

namespace trelvik::audio {

// The stop flag of one recording: shared by the recorder, every capture thread and the mixer
// thread. It only ever goes from false to true.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace trelvik::audio
