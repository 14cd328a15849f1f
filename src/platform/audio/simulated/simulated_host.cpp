/*
 * Implements the scripted host behind SimulatedHost. A shared HostState holds every device's
 * script, plug state and injected failures under one mutex, and SimDevice and SimStream reach it
 * through shared pointers, so they keep it alive after the host object is gone. Building a stream
 * registers a StreamCore with its device and starts a thread that wakes once per block, turns the
 * device's current signal into samples of the requested format and passes them to the data
 * callback while the stream plays. Unplugging a device or raising an error reaches those threads
 * by queueing error texts in each core. Scheduled actions run in time order on one timeline
 * thread, which the first schedule call starts and the host's destructor joins.
 */
#include "platform/audio/simulated/simulated_host.h"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <atomic>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace trelvik::platform::audio::simulated {
namespace {

using Clock = std::chrono::steady_clock;

// Reported as the host's name and used as the host part of every DeviceId built here.
constexpr std::string_view kHostName = "wasapi";

// One sample value in [-1, 1] written in a device format, little-endian as on the machine.
template <class T>
void put(std::vector<std::byte>& out, T value) {
  // Appends the value's sizeof(T) bytes, so one call adds exactly one sample of the format's
  // width.
  const auto* bytes = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Scales v to the format's range and rounds to nearest: for I16, v = 0.5 gives lround(16383.5) =
// 16384. Unsigned formats are offset to their midpoint, so U8 silence (v = 0) is 128. Float
// formats store v unscaled.
void encode_sample(std::vector<std::byte>& out, SampleFormat format, double v) {
  switch (format) {
    case SampleFormat::I8: put(out, static_cast<std::int8_t>(std::lround(v * 127))); break;
    case SampleFormat::I16: put(out, static_cast<std::int16_t>(std::lround(v * 32767))); break;
    case SampleFormat::I32: put(out, static_cast<std::int32_t>(std::llround(v * 2147483647.0))); break;
    case SampleFormat::I64: put(out, static_cast<std::int64_t>(std::llround(v * 9.2e18))); break;
    case SampleFormat::U8: put(out, static_cast<std::uint8_t>(std::lround(128 + v * 127))); break;
    case SampleFormat::U16: put(out, static_cast<std::uint16_t>(std::lround(32768 + v * 32767))); break;
    case SampleFormat::F32: put(out, static_cast<float>(v)); break;
    case SampleFormat::F64: put(out, v); break;
    default:  // formats the engine never records: silence of the right width is enough
      // Zero bytes of the format's width keep the block at frames × channels × width bytes,
      // whatever the format.
      out.insert(out.end(), sample_format_size(format), std::byte{0});
      break;
  }
}

// A stream's delivery thread and what the host tells it. Lock order: host state, then core.
struct StreamCore {
  // Guards the four fields below. The host sets them, and the delivery thread reads them after
  // waking on `wake`.
  std::mutex mutex;
  std::condition_variable wake;
  // Set by play(). Until then the thread keeps its pace but delivers nothing.
  bool playing = false;
  // Set only by the stream's destructor. The thread returns at its next wake-up, even partway
  // through draining errors.
  bool stopping = false;
  bool device_gone = false;
  // Error texts waiting for the delivery thread, passed to the error callback in the order they
  // were pushed.
  std::deque<std::string> errors;
};

// The device's handle is its index in HostState::devices, which only grows, so a handle stays
// valid for the host's lifetime.
struct DeviceState {
  DeviceScript script;
  bool plugged = true;
  // While set, build_input_stream fails with this text (start_error does the same for play).
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
  // Raised before any check, so refused builds are counted too.
  std::size_t build_attempts = 0;
  // Weak, so a dropped stream's core goes away with the stream. Expired entries are pruned the
  // next time the host walks the list.
  std::vector<std::weak_ptr<StreamCore>> streams;
  // Raised at a successful build and lowered in SimStream's destructor.
  std::size_t live = 0;
};

// Shared by the host, every SimDevice and every SimStream. All fields are read and written under
// `mutex`.
struct HostState {
  mutable std::mutex mutex;
  std::vector<DeviceState> devices;
  std::optional<DeviceHandle> default_input;
  std::optional<DeviceHandle> default_output;
  std::optional<std::string> listing_error;

  // The caller must hold `mutex`. Expired cores are pruned first, then f runs on each live one.
  // `at` throws std::out_of_range for a handle that was never added.
  template <class F>
  void for_each_stream(DeviceHandle device, F&& f) {
    auto& streams = devices.at(device).streams;
    std::erase_if(streams, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : streams)
      if (auto core = weak.lock()) f(*core);
  }
};

// The delivery thread starts in the constructor, before play, and stays silent until play sets
// `playing`.
class SimStream final : public InputStream {
 public:
  SimStream(std::shared_ptr<HostState> host, DeviceHandle device, std::shared_ptr<StreamCore> core,
            StreamConfig config, DataCallback on_data, ErrorCallback on_error)
      : host_(std::move(host)), device_(device), core_(std::move(core)) {
    // The thread captures `this`; the destructor joins it before any member is destroyed.
    thread_ = std::thread([this, config, on_data = std::move(on_data),
                           on_error = std::move(on_error)] { deliver(config, on_data, on_error); });
  }

  // Sets stopping under the core's lock before notifying, so the thread cannot miss the flag
  // between its predicate check and its wait. The join then waits for any callback in progress to
  // return.
  ~SimStream() override {
    {
      std::lock_guard lock(core_->mutex);
      core_->stopping = true;
    }
    core_->wake.notify_all();
    thread_.join();
    // Lowered only after the thread has ended, so live_streams never falls while the stream can
    // still call back.
    std::lock_guard lock(host_->mutex);
    --host_->devices.at(device_).live;
  }

  std::expected<void, std::string> play() override {
    std::lock_guard host_lock(host_->mutex);
    const auto& state = host_->devices.at(device_);
    // The injected start error is checked before the plug state, so fail_starts wins on an
    // unplugged device.
    if (state.start_error) return std::unexpected(*state.start_error);
    if (!state.plugged) return std::unexpected(std::string("El dispositivo no está conectado."));
    {
      std::lock_guard lock(core_->mutex);
      core_->playing = true;
    }
    core_->wake.notify_all();
    return {};
  }

 private:
  // Read on every block, so set_signal takes effect at the next block rather than when the stream
  // was built.
  Signal current_signal() const {
    std::lock_guard lock(host_->mutex);
    return host_->devices.at(device_).script.signal;
  }

  // Read once when the thread starts. A block shorter than 1 ms is raised to 1 ms.
  std::chrono::milliseconds block_length() const {
    std::lock_guard lock(host_->mutex);
    return std::max(host_->devices.at(device_).script.block, std::chrono::milliseconds(1));
  }

  void deliver(StreamConfig config, const DataCallback& on_data, const ErrorCallback& on_error) {
    const auto block = block_length();
    // Frames per block are sample_rate × block ms / 1000, at least 1: 48000 Hz with the default 10
    // ms block gives 480 frames, and 44100 Hz gives 441.
    const std::size_t frames =
        std::max<std::size_t>(1, static_cast<std::size_t>(config.sample_rate) * block.count() / 1000);
    // A channel count of zero is treated as one channel.
    const std::size_t channels = std::max<std::uint16_t>(config.channels, 1);
    double phase = 0;
    std::vector<std::byte> bytes;
    // Deadlines advance by whole blocks from this start, so a late wake-up does not shift the
    // later blocks.
    auto next = Clock::now() + block;
    std::unique_lock lock(core_->mutex);
    for (;;) {
      // Wakes at the deadline, or earlier when an error or a stop arrives. The predicate absorbs
      // spurious wake-ups.
      core_->wake.wait_until(lock, next, [&] { return core_->stopping || !core_->errors.empty(); });
      if (core_->stopping) return;
      while (!core_->errors.empty()) {
        std::string error = std::move(core_->errors.front());
        core_->errors.pop_front();
        // The core lock is released around the callback, so the host can queue more errors or the
        // destructor can set stopping meanwhile. That is why stopping is checked again afterwards.
        lock.unlock();
        on_error(error);
        lock.lock();
        if (core_->stopping) return;
      }
      // A wake-up for errors alone goes back to waiting for the same deadline.
      if (Clock::now() < next) continue;
      next += block;
      // The deadline still advances while the stream is paused or its device is gone, so the pace
      // is kept and no backlog of blocks follows play.
      if (!core_->playing || core_->device_gone) continue;
      // Unlocked before current_signal, which takes the host lock; taking it while holding a core
      // lock would reverse the lock order.
      lock.unlock();
      const Signal signal = current_signal();
      // The phase step per frame for 440 Hz at 48000 Hz is 2π × 440 / 48000 ≈ 0.0576 rad. A
      // frequency of 0 keeps the phase at 0, so sin gives 0 and the block is silent.
      const double step = 2 * std::numbers::pi * signal.frequency_hz / config.sample_rate;
      bytes.clear();
      for (std::size_t f = 0; f < frames; ++f) {
        const double v = signal.amplitude * std::sin(phase);
        // Wrapped into [0, 2π) and carried across blocks, so consecutive blocks join without a
        // jump.
        phase = std::fmod(phase + step, 2 * std::numbers::pi);
        // Every channel of a frame gets the same value, interleaved frame by frame.
        for (std::size_t c = 0; c < channels; ++c) encode_sample(bytes, config.sample_format, v);
      }
      // The count passed is frames × channels: 480 stereo frames give 960.
      on_data(InputData(config.sample_format, bytes.data(), frames * channels));
      lock.lock();
    }
  }

  std::shared_ptr<HostState> host_;
  DeviceHandle device_;
  std::shared_ptr<StreamCore> core_;
  std::thread thread_;
};

// Holds no copy of the script, so each answer reflects the host's state at the time of the call.
class SimDevice final : public Device {
 public:
  SimDevice(std::shared_ptr<HostState> host, DeviceHandle handle)
      : host_(std::move(host)), handle_(handle) {}

  std::expected<std::string, std::string> name() const override {
    std::lock_guard lock(host_->mutex);
    const auto& name = state().script.name;
    // A script with no name makes this fail, as an unreadable name would.
    if (!name) return std::unexpected(std::string("No se pudo leer el nombre del dispositivo."));
    return *name;
  }

  std::expected<DeviceId, std::string> id() const override {
    std::lock_guard lock(host_->mutex);
    const auto& endpoint = state().script.endpoint;
    if (!endpoint)
      return std::unexpected(std::string("No se pudo leer el identificador del dispositivo."));
    return DeviceId{std::string(kHostName), *endpoint};
  }

  std::expected<StreamConfig, std::string> default_input_config() const override {
    return config(false);
  }
  std::expected<StreamConfig, std::string> default_output_config() const override {
    return config(true);
  }

  // The checks run in this order: plug state, injected build error, then a zero sample rate, which
  // the delivery thread divides by. The attempt counter rises before any of them.
  std::expected<InputStreamPtr, std::string> build_input_stream(
      const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) const override {
    auto core = std::make_shared<StreamCore>();
    {
      std::lock_guard lock(host_->mutex);
      auto& device = host_->devices.at(handle_);
      ++device.build_attempts;
      if (!device.plugged) return std::unexpected(std::string("El dispositivo no está conectado."));
      if (device.build_error) return std::unexpected(*device.build_error);
      if (config.sample_rate == 0)
        return std::unexpected(std::string("Frecuencia de muestreo no válida."));
      device.streams.push_back(core);
      ++device.live;
    }
    return std::make_unique<SimStream>(host_, handle_, std::move(core), config, std::move(on_data),
                                       std::move(on_error));
  }

 private:
  const DeviceState& state() const { return host_->devices.at(handle_); }

  // Serves both default-config queries: asking an input device for its output config, or the
  // reverse, fails. A script whose config holds an error returns that error unchanged.
  std::expected<StreamConfig, std::string> config(bool output) const {
    std::lock_guard lock(host_->mutex);
    const auto& device = state();
    if (!device.plugged) return std::unexpected(std::string("El dispositivo no está conectado."));
    if (device.script.output != output)
      return std::unexpected(std::string(output ? "El dispositivo no reproduce sonido."
                                                : "El dispositivo no graba sonido."));
    return device.script.config;
  }

  std::shared_ptr<HostState> host_;
  DeviceHandle handle_;
};

class SimulatedHostImpl final : public SimulatedHost {
 public:
  SimulatedHostImpl() : state_(std::make_shared<HostState>()) {}

  // Joins only the timeline thread. Devices and streams hold HostState through their own pointers
  // and may outlive the host.
  ~SimulatedHostImpl() override {
    {
      std::lock_guard lock(timeline_mutex_);
      timeline_stopping_ = true;
    }
    timeline_wake_.notify_all();
    if (timeline_.joinable()) timeline_.join();
  }

  std::string_view name() const override { return kHostName; }

  DevicePtr default_input_device() const override { return default_device(false); }
  DevicePtr default_output_device() const override { return default_device(true); }
  // Rises on every unplug, replug and default change, and on add_device only when the new device
  // becomes a default. It never falls.
  std::uint64_t default_device_changes() const override { return default_changes_.load(); }

  // The listing error takes precedence over everything. Otherwise plugged inputs are returned in
  // handle order, and outputs are skipped.
  std::expected<std::vector<DevicePtr>, std::string> input_devices() const override {
    std::lock_guard lock(state_->mutex);
    if (state_->listing_error) return std::unexpected(*state_->listing_error);
    std::vector<DevicePtr> devices;
    for (DeviceHandle h = 0; h < state_->devices.size(); ++h) {
      const auto& d = state_->devices[h];
      if (d.plugged && !d.script.output) devices.push_back(std::make_shared<SimDevice>(state_, h));
    }
    return devices;
  }

  DeviceHandle add_device(DeviceScript script) override {
    std::lock_guard lock(state_->mutex);
    const DeviceHandle handle = state_->devices.size();
    // A device fills the default of its direction whenever that default is empty, so after
    // set_default_input(nullopt) the next input added becomes the default.
    auto& defaults = script.output ? state_->default_output : state_->default_input;
    if (!defaults) {
      defaults = handle;
      ++default_changes_;
    }
    DeviceState device;
    device.script = std::move(script);
    state_->devices.push_back(std::move(device));
    return handle;
  }

  void unplug(DeviceHandle device) override {
    std::lock_guard lock(state_->mutex);
    state_->devices.at(device).plugged = false;
    ++default_changes_;  // an unplugged default is none any more
    // Marks each live stream of the device as gone and queues one error for it, taking each core
    // lock while the host lock is held.
    state_->for_each_stream(device, [](StreamCore& core) {
      {
        std::lock_guard core_lock(core.mutex);
        core.device_gone = true;
        core.errors.push_back("El dispositivo se desconectó.");
      }
      core.wake.notify_all();
    });
  }

  void replug(DeviceHandle device) override {
    std::lock_guard lock(state_->mutex);
    // device_gone stays set on cores built before the unplug, so only streams built after this
    // call deliver again.
    state_->devices.at(device).plugged = true;
    ++default_changes_;
  }

  void set_default_input(std::optional<DeviceHandle> device) override {
    std::lock_guard lock(state_->mutex);
    state_->default_input = device;
    ++default_changes_;
  }

  void set_default_output(std::optional<DeviceHandle> device) override {
    std::lock_guard lock(state_->mutex);
    state_->default_output = device;
    ++default_changes_;
  }

  void fail_builds(DeviceHandle device, std::optional<std::string> error) override {
    std::lock_guard lock(state_->mutex);
    state_->devices.at(device).build_error = std::move(error);
  }

  void fail_starts(DeviceHandle device, std::optional<std::string> error) override {
    std::lock_guard lock(state_->mutex);
    state_->devices.at(device).start_error = std::move(error);
  }

  void fail_listing(std::optional<std::string> error) override {
    std::lock_guard lock(state_->mutex);
    state_->listing_error = std::move(error);
  }

  void raise_stream_error(DeviceHandle device, std::string error) override {
    std::lock_guard lock(state_->mutex);
    // Reaches only streams whose cores are still alive. A device without any makes this a no-op.
    state_->for_each_stream(device, [&](StreamCore& core) {
      {
        std::lock_guard core_lock(core.mutex);
        core.errors.push_back(error);
      }
      core.wake.notify_all();
    });
  }

  void set_signal(DeviceHandle device, Signal signal) override {
    std::lock_guard lock(state_->mutex);
    state_->devices.at(device).script.signal = signal;
  }

  std::size_t live_streams(DeviceHandle device) const override {
    std::lock_guard lock(state_->mutex);
    return state_->devices.at(device).live;
  }

  std::size_t build_attempts(DeviceHandle device) const override {
    std::lock_guard lock(state_->mutex);
    return state_->devices.at(device).build_attempts;
  }

  void schedule(std::chrono::milliseconds delay,
                std::function<void(SimulatedHost&)> action) override {
    std::lock_guard lock(timeline_mutex_);
    // Equal times run in insertion order, because std::multimap places an equal key after the
    // existing ones.
    timeline_steps_.emplace(Clock::now() + delay, std::move(action));
    // The timeline thread is created on the first call only.
    if (!timeline_.joinable()) timeline_ = std::thread([this] { run_timeline(); });
    timeline_wake_.notify_all();
  }

 private:
  DevicePtr default_device(bool output) const {
    std::lock_guard lock(state_->mutex);
    const auto& handle = output ? state_->default_output : state_->default_input;
    // Null when there is no default or when the default is unplugged. The handle itself is kept,
    // so a replug brings the default back.
    if (!handle || !state_->devices.at(*handle).plugged) return nullptr;
    return std::make_shared<SimDevice>(state_, *handle);
  }

  // Each pass re-checks the earliest step, because a newly scheduled one may be due sooner than
  // the step it was waiting for.
  void run_timeline() {
    std::unique_lock lock(timeline_mutex_);
    while (!timeline_stopping_) {
      if (timeline_steps_.empty()) {
        timeline_wake_.wait(lock);
        continue;
      }
      auto first = timeline_steps_.begin();
      if (Clock::now() < first->first) {
        timeline_wake_.wait_until(lock, first->first);
        continue;
      }
      // Moved out and erased before unlocking, so the action runs once, and it can itself call
      // schedule without deadlocking.
      auto action = std::move(first->second);
      timeline_steps_.erase(first);
      lock.unlock();
      action(*this);
      lock.lock();
    }
  }

  std::shared_ptr<HostState> state_;
  std::atomic<std::uint64_t> default_changes_{0};
  std::mutex timeline_mutex_;
  std::condition_variable timeline_wake_;
  std::multimap<Clock::time_point, std::function<void(SimulatedHost&)>> timeline_steps_;
  bool timeline_stopping_ = false;
  std::thread timeline_;
};

}  // namespace

SimulatedHost::~SimulatedHost() = default;

std::shared_ptr<SimulatedHost> SimulatedHost::create() {
  return std::make_shared<SimulatedHostImpl>();
}

}  // namespace trelvik::platform::audio::simulated
