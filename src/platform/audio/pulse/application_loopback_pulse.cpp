/*
 * Captures one application's audio on PulseAudio. It opens a monitor record stream for each
 * sink-input whose process-id property leads back to the chosen root process. All libpulse work
 * runs on the threaded main loop with its lock held: the sink-input list and subscription events
 * reach watch_sink_input, readable streams feed LoopbackStreamMix, and both reads and a 10 ms
 * timer move final frames into a packet queue. The capture thread drains that queue through
 * next_packet_size and read_packet under a separate mutex, which also carries a context failure
 * across. capture_client and start refuse to run before initialize.
 */
#include "platform/audio/pulse/application_loopback_pulse.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/audio/callback_boundary.h"
#include "platform/audio/pulse/application_loopback_mix.h"
#include "platform/audio/pulse/application_loopback_process_tree.h"
#include "platform/audio/pulse/pulse_client.h"

namespace trelvik::platform::audio::pulse {
namespace {

using Clock = std::chrono::steady_clock;
// 10 000 µs is 10 ms; the same timer also reaps monitors whose stream ended.
constexpr pa_usec_t kTickUsec = 10'000;             // how often waiting frames are released
// Two seconds of stereo frames at 48 kHz; release_ready drops the oldest packets beyond this.
constexpr std::size_t kMaxQueuedFrames = 2 * 48000;  // packets nobody reads are dropped beyond

// The property must be a whole decimal number: a missing value, trailing characters or an
// out-of-range number give nullopt, and that sink-input is then never captured.
std::optional<std::uint32_t> process_of(const pa_sink_input_info& info) {
  const char* value = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (value == nullptr) return std::nullopt;
  std::uint32_t pid = 0;
  const char* end = value + std::strlen(value);
  auto [last, error] = std::from_chars(value, end, pid);
  if (error != std::errc{} || last != end) return std::nullopt;
  return pid;
}

// The error text initialize returns for any format other than 48 kHz, two-channel, 32-bit float.
std::string unsupported_format(const LoopbackFormat& format) {
  return "formato de captura no admitido (" + std::to_string(format.sample_rate) + " Hz, " +
         std::to_string(format.channels) + " canales, " + std::to_string(format.bits_per_sample) +
         " bits" + (format.ieee_float ? " flotantes" : "") + ")";
}

class PulseLoopbackClient;

// One monitor stream on one of the application's sink-inputs.
struct MonitorStream {
  // The static libpulse callbacks receive only this struct as userdata; owner leads them back to
  // the client.
  PulseLoopbackClient* owner = nullptr;
  std::uint32_t sink_input = 0;
  // Null once close_stream has run, which makes a second close do nothing.
  pa_stream* stream = nullptr;
  // Set by on_stream_state when the stream leaves a good state; tick then closes and erases the
  // monitor outside the stream's own callback.
  bool ended = false;
};

class PulseLoopbackClient : public ApplicationLoopbackClient, public LoopbackCaptureClient {
 public:
  // The state callback is installed under the loop lock, so a context failure is recorded in
  // failure_ and wakes anyone waiting on the loop.
  PulseLoopbackClient(MainloopPtr loop, ContextPtr context, std::uint32_t root_pid)
      : loop_(std::move(loop)), context_(std::move(context)), root_pid_(root_pid) {
    MainloopLock lock(*loop_);
    pa_context_set_state_callback(context_.get(), on_context_state, this);
  }

  // Streams are closed and both context callbacks cleared before the members are destroyed, so
  // libpulse cannot call into a destroyed client; the drop count is reported once here.
  ~PulseLoopbackClient() override {
    MainloopLock lock(*loop_);
    shut_down();
    pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    report_dropped_blocks(dropped_blocks_);
  }

  std::expected<void, std::string> initialize(const LoopbackFormat& format) override {
    if (format.sample_rate != 48000 || format.channels != 2 || format.bits_per_sample != 32 ||
        !format.ieee_float)
      return std::unexpected(unsupported_format(format));
    MainloopLock lock(*loop_);
    if (!context_ready(context_.get())) return std::unexpected(context_error(context_.get()));
    // buffer_duration_100ns is in 100 ns units: 10 ms is 100000, and 48000 × 100000 / 10 000 000 =
    // 480 frames.
    const std::uint64_t frames =
        std::uint64_t{format.sample_rate} * format.buffer_duration_100ns / 10'000'000;
    // The max keeps at least one frame when the duration is 0; the result becomes each monitor's
    // fragsize.
    fragment_bytes_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(frames, 1) *
                                                 format.block_align());
    initialized_ = true;
    return {};
  }

  std::expected<LoopbackCaptureClient*, std::string> capture_client() override {
    if (!initialized_) return std::unexpected(std::string("el cliente de audio no está configurado"));
    MainloopLock lock(*loop_);
    // The callback is set before subscribing so that no event arriving right after the reply is
    // missed.
    pa_context_set_subscribe_callback(context_.get(), on_subscription, this);
    auto subscribed = wait_operation(
        *loop_, context_.get(),
        pa_context_subscribe(context_.get(), PA_SUBSCRIPTION_MASK_SINK_INPUT, on_success, this));
    if (!subscribed) return std::unexpected(subscribed.error());
    return static_cast<LoopbackCaptureClient*>(this);
  }

  std::expected<void, std::string> start() override {
    if (!initialized_) return std::unexpected(std::string("el cliente de audio no está configurado"));
    MainloopLock lock(*loop_);
    // started_ and the timer come first: watch_sink_input ignores every sink-input while started_
    // is false, including those in the list below.
    started_ = true;
    start_tick();
    auto listed = wait_operation(
        *loop_, context_.get(),
        pa_context_get_sink_input_info_list(context_.get(), on_sink_input, this));
    if (!listed) {
      // A failed listing undoes any monitors already opened by replies that did arrive, and stops
      // the timer.
      shut_down();
      return std::unexpected(listed.error());
    }
    return {};
  }

  std::expected<void, std::string> stop() override {
    MainloopLock lock(*loop_);
    shut_down();
    return {};
  }

  std::expected<std::uint32_t, std::string> next_packet_size() override {
    std::lock_guard lock(packets_mutex_);
    if (failure_) return std::unexpected(*failure_);
    if (packets_.empty()) return 0u;
    // Counts frames, not samples: two floats make one stereo frame.
    return static_cast<std::uint32_t>(packets_.front().size() / 2);
  }

  std::expected<LoopbackPacket, std::string> read_packet(std::span<std::byte> buffer) override {
    std::lock_guard lock(packets_mutex_);
    if (failure_) return std::unexpected(*failure_);
    if (packets_.empty()) return LoopbackPacket{};
    auto& front = packets_.front();
    // Only as many whole stereo frames as fit are copied. Example: a 480-frame packet and a
    // 2048-byte buffer give 256 frames, and 224 frames stay queued.
    const std::size_t frames = std::min(front.size() / 2, buffer.size() / (2 * sizeof(float)));
    std::memcpy(buffer.data(), front.data(), frames * 2 * sizeof(float));
    // The packet counts as silent only when every copied sample is exactly zero.
    const bool silent =
        std::all_of(front.begin(), front.begin() + frames * 2, [](float s) { return s == 0.0f; });
    // What did not fit stays for the next read.
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(frames * 2));
    if (front.empty()) packets_.pop_front();
    // Keeps queued_frames_ equal to the frames still in packets_, which the trimming in
    // release_ready relies on.
    queued_frames_ -= frames;
    return LoopbackPacket{static_cast<std::uint32_t>(frames), silent};
  }

 private:
  // --- everything below runs with the main loop's lock held ---

  void shut_down() {
    // Cleared first so that sink-input replies or events arriving later open no new monitors.
    started_ = false;
    for (auto& [index, monitor] : monitors_) close_stream(*monitor);
    monitors_.clear();
    if (tick_ != nullptr) {
      // The timer is freed through the loop's own API; clearing tick_ lets a later start create a
      // new one.
      loop_->api()->time_free(tick_);
      tick_ = nullptr;
    }
  }

  void start_tick() {
    // A second start does not create a second timer.
    if (tick_ != nullptr) return;
    tick_ = pa_context_rttime_new(context_.get(), pa_rtclock_now() + kTickUsec, on_tick, this);
  }

  void watch_sink_input(const pa_sink_input_info& info) {
    // Repeated events for a sink-input that is already watched are ignored.
    if (!started_ || monitors_.contains(info.index)) return;
    auto pid = process_of(info);
    // The process tree is walked through /proc, so children started by the application are
    // captured too.
    if (!pid || !in_process_tree(*pid, root_pid_)) return;
    open_stream(info.index);
  }

  void open_stream(std::uint32_t sink_input) {
    // The same fixed format that initialize accepts; the server converts the sink-input's audio to
    // it.
    const pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_stream* stream = pa_stream_new(context_.get(), "Trelvik: audio de la aplicación", &sample_spec, &map);
    if (stream == nullptr) return;
    // The MonitorStream's address is the callbacks' userdata, so it lives on the heap and stays
    // put until close_stream clears the callbacks.
    auto monitor = std::make_unique<MonitorStream>(MonitorStream{this, sink_input, stream});
    // This must happen before connecting, so that the record stream follows this one sink-input
    // instead of a whole sink.
    pa_stream_set_monitor_stream(stream, sink_input);
    pa_stream_set_read_callback(stream, on_readable, monitor.get());
    pa_stream_set_state_callback(stream, on_stream_state, monitor.get());
    // A value of −1 lets the server choose maxlength, tlength, prebuf and minreq; only fragsize is
    // set, which sets how much audio each read delivers.
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    fragment_bytes_};
    // The server picks the sink's monitor for a monitor stream; DONT_MOVE keeps our recording
    // out of the way of any routing the user does.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, nullptr, &attributes, flags) < 0) {
      // The stream was never added to the mix, so the remove_stream inside close_stream finds
      // nothing to erase.
      close_stream(*monitor);
      return;
    }
    // A stream joins the mix only once connected, so a failed one never holds the ready point
    // back.
    mix_.add_stream(sink_input);
    monitors_.emplace(sink_input, std::move(monitor));
  }

  void close_stream(MonitorStream& monitor) {
    if (monitor.stream == nullptr) return;
    // The callbacks are cleared before disconnecting, so no callback fires for a monitor being
    // released.
    pa_stream_set_read_callback(monitor.stream, nullptr, nullptr);
    pa_stream_set_state_callback(monitor.stream, nullptr, nullptr);
    // Only a stream in a good state is disconnected; the unref releases this client's reference in
    // every case.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(monitor.stream))) pa_stream_disconnect(monitor.stream);
    pa_stream_unref(monitor.stream);
    monitor.stream = nullptr;
    mix_.remove_stream(monitor.sink_input);
  }

  void forget(std::uint32_t sink_input) {
    auto found = monitors_.find(sink_input);
    if (found == monitors_.end()) return;
    close_stream(*found->second);
    monitors_.erase(found);
  }

  // Every fragment is taken off the stream, also one whose handling fails (the mix and the
  // packet queue allocate): that block is lost and counted, and capture goes on.
  void read_available(MonitorStream& monitor) {
    // One timestamp serves every fragment read in this call, so they all count as one delivery
    // time for the stall check.
    const auto now = Clock::now();
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(monitor.stream) > 0) {
      // A failed peek or a zero size ends the loop; a null pointer with a nonzero size is a hole
      // and is handled below.
      if (pa_stream_peek(monitor.stream, &data, &bytes) < 0 || bytes == 0) break;
      const bool handled = run_at_callback_boundary([&] {
        if (data == nullptr) {
          // A hole's bytes become frames at 8 bytes per stereo float frame: 3840 bytes skip 480
          // frames.
          mix_.skip(monitor.sink_input, bytes / (2 * sizeof(float)), now);  // a hole: silence
        } else {
          const auto* samples = static_cast<const float*>(data);
          mix_.write(monitor.sink_input, std::span(samples, bytes / sizeof(float)), now);
        }
      });
      if (!handled) ++dropped_blocks_;
      // Each fragment is dropped even when handling it failed, so the stream moves on instead of
      // offering the same fragment again.
      pa_stream_drop(monitor.stream);
    }
    release_ready_guarded(now);
  }

  void release_ready_guarded(Clock::time_point now) {
    if (!run_at_callback_boundary([&] { release_ready(now); })) ++dropped_blocks_;
  }

  void release_ready(Clock::time_point now) {
    auto ready = mix_.take_ready(now);
    if (ready.empty()) return;
    std::lock_guard lock(packets_mutex_);
    // ready holds interleaved stereo, so its float count halves to frames.
    queued_frames_ += ready.size() / 2;
    packets_.push_back(std::move(ready));
    // Nobody reads: keep the newest audio only, so memory stays bounded.
    while (queued_frames_ > kMaxQueuedFrames && packets_.size() > 1) {
      // Each pass drops the oldest packet but always keeps the newest one. Example: 95000 queued
      // plus a new 1920 gives 96920 > 96000, so the oldest packets go until the total fits.
      queued_frames_ -= packets_.front().size() / 2;
      packets_.pop_front();
    }
  }

  // Runs on the timer: it reaps ended monitors, releases frames whose stall time has passed even
  // when no stream is readable, then re-arms itself.
  void tick() {
    for (auto it = monitors_.begin(); it != monitors_.end();) {
      if (it->second->ended) {
        const std::uint32_t sink_input = it->first;
        close_stream(*it->second);
        // erase returns the next iterator, so the loop stays valid while removing entries; the
        // info request that follows is answered in on_sink_input.
        it = monitors_.erase(it);
        // A stream moved to another sink loses its monitor: look at it again.
        if (started_)
          if (pa_operation* op = pa_context_get_sink_input_info(context_.get(), sink_input,
                                                                on_sink_input, this))
            pa_operation_unref(op);
      } else {
        ++it;
      }
    }
    release_ready_guarded(Clock::now());
    // The timer fires once per arming, so each tick schedules the next one 10 ms ahead.
    pa_context_rttime_restart(context_.get(), tick_, pa_rtclock_now() + kTickUsec);
  }

  // --- libpulse callbacks (main loop thread, lock held) ---

  static void on_context_state(pa_context* context, void* self) {
    auto* client = static_cast<PulseLoopbackClient*>(self);
    // Only the first failure text is kept; the reader sees it from then on through
    // next_packet_size and read_packet.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      std::lock_guard lock(client->packets_mutex_);
      // Without the words of the failure the reader still learns of it.
      if (!client->failure_ &&
          !run_at_callback_boundary([&] { client->failure_ = context_error(context); }))
        client->failure_.emplace();
    }
    // Signals on every state change so that any wait on the loop, such as during a connect, wakes
    // and rechecks the state.
    client->loop_->signal();
  }

  static void on_success(pa_context*, int, void* self) {
    static_cast<PulseLoopbackClient*>(self)->loop_->signal();
  }

  static void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    auto* client = static_cast<PulseLoopbackClient*>(self);
    // The end of a list or a missing entry wakes the caller waiting on the operation; entries
    // themselves never signal.
    if (eol != 0 || info == nullptr) {
      client->loop_->signal();
      return;
    }
    // Opening a monitor allocates; a stream we fail to watch now is looked at again when the
    // server reports a change of it.
    (void)run_at_callback_boundary([&] { client->watch_sink_input(*info); });
  }

  static void on_subscription(pa_context* context, pa_subscription_event_type_t event,
                              std::uint32_t index, void* self) {
    auto* client = static_cast<PulseLoopbackClient*>(self);
    // Only sink-input events matter; the subscription mask already limits them, and this filter
    // keeps other facilities out.
    if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A removed sink-input's monitor is closed and erased at once; that is safe here because this
    // is not that stream's own callback.
    if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
      (void)run_at_callback_boundary([&] { client->forget(index); });
      return;
    }
    // New streams, and streams moved to another sink (which ends their monitor), are looked at
    // again; the answer arrives in on_sink_input.
    if (!client->started_ || client->monitors_.contains(index)) return;
    // The operation is unreffed at once: its result comes through on_sink_input and nothing waits
    // for it.
    if (pa_operation* op = pa_context_get_sink_input_info(context, index, on_sink_input, self))
      pa_operation_unref(op);
  }

  static void on_readable(pa_stream*, std::size_t, void* monitor) {
    auto* m = static_cast<MonitorStream*>(monitor);
    m->owner->read_available(*m);
  }

  // Only marks the monitor ended; freeing the stream inside its own state callback is avoided.
  static void on_stream_state(pa_stream* stream, void* monitor) {
    // Freed on the next tick, never inside its own callback.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) static_cast<MonitorStream*>(monitor)->ended = true;
  }

  static void on_tick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<PulseLoopbackClient*>(self)->tick();
  }

  MainloopPtr loop_;
  ContextPtr context_;
  std::uint32_t root_pid_;
  std::uint32_t fragment_bytes_ = 0;
  bool initialized_ = false;
  bool started_ = false;
  pa_time_event* tick_ = nullptr;
  std::map<std::uint32_t, std::unique_ptr<MonitorStream>> monitors_;
  LoopbackStreamMix mix_;

  // Guards packets_, queued_frames_ and failure_, which the capture thread reads while the loop
  // thread writes.
  std::mutex packets_mutex_;  // the capture thread's side
  std::deque<std::vector<float>> packets_;
  std::size_t queued_frames_ = 0;
  std::optional<std::string> failure_;
  // Counts blocks whose handling threw in the mix or the queue; it is reported when the client is
  // destroyed.
  std::uint64_t dropped_blocks_ = 0;  // loop thread only
};

class PulseLoopbackSystem : public LoopbackAudioSystem {
 public:
  PulseLoopbackSystem(MainloopPtr loop, std::optional<std::string> server)
      : loop_(std::move(loop)), server_(std::move(server)) {}

  std::expected<std::unique_ptr<ApplicationLoopbackClient>, std::string> activate(
      std::uint32_t process_id) override {
    // A process that has already gone fails here, before any connection to the server is made.
    if (!process_exists(process_id))
      return std::unexpected("el proceso " + std::to_string(process_id) + " ya no existe");
    ContextPtr context;
    {
      // The connect runs under the loop lock, as libpulse calls on a threaded main loop require.
      MainloopLock lock(*loop_);
      auto connected = connect_context(loop_, "Trelvik", server_);
      if (!connected) return std::unexpected(connected.error());
      context = std::move(*connected);
    }
    // Each client gets its own context but shares this system's loop thread.
    return std::make_unique<PulseLoopbackClient>(loop_, std::move(context), process_id);
  }

 private:
  MainloopPtr loop_;
  std::optional<std::string> server_;
};

}  // namespace

std::expected<std::unique_ptr<LoopbackAudioSystem>, std::string> PulseApplicationLoopback::prepare()
    const {
  // Each prepare starts its own threaded main loop, which every client activated from the returned
  // system shares.
  auto loop = ThreadedMainloop::start();
  if (!loop) return std::unexpected(loop.error());
  return std::make_unique<PulseLoopbackSystem>(std::move(*loop), server_);
}

}  // namespace trelvik::platform::audio::pulse

namespace trelvik::platform::audio {

ApplicationLoopbackPtr platform_application_loopback() {
  // A function-local static is built once, with thread-safe initialization, so every caller shares
  // one loopback with the default server.
  static const ApplicationLoopbackPtr loopback = std::make_shared<pulse::PulseApplicationLoopback>();
  return loopback;
}

}  // namespace trelvik::platform::audio
