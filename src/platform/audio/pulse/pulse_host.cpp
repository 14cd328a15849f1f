#include "platform/audio/pulse/pulse_host.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <span>

#include "platform/audio/callback_boundary.h"
#include "platform/audio/pulse/block_joiner.h"
#include "platform/audio/pulse/pulse_client.h"

namespace trelvik::platform::audio::pulse {
namespace {

constexpr std::string_view kHostName = "pulse";
// At a drop, how long the stream waits at most for the server's next piece (see
// PulseStream::hand_over_the_tail): one fragment and slack for a busy server, never more than
// the 100 ms pass of the capture threads.
constexpr pa_usec_t kTailSlackUsec = 50'000;
constexpr pa_usec_t kMaxTailWaitUsec = 100'000;
// Once the first piece after a drop came, what the server sent with it in the same breath.
constexpr pa_usec_t kTailSettleUsec = 3'000;

// A query whose answer could not be taken in on the loop's thread (an allocation failed there).
constexpr std::string_view kAnswerNotTaken = "No pudimos leer la respuesta del servidor de sonido.";

std::string text_or_empty(const char* text) { return text ? text : ""; }

// With the lock held: asks the server to tell of changes to its own settings, the default sink
// and source among them. Each one moves `changes` on. The request goes before any query on the
// context, so no change answered by a later query is missed.
void watch_server_changes(pa_context* c, std::atomic<std::uint64_t>& changes) {
  pa_context_set_subscribe_callback(
      c,
      [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* ud) {
        (void)run_at_callback_boundary([&] {
          if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<std::atomic<std::uint64_t>*>(ud)->fetch_add(1, std::memory_order_relaxed);
        });
      },
      &changes);
  // Its answer is not waited for: a context that fails here fails the query that follows.
  if (pa_operation* op = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
    pa_operation_unref(op);
}

// The loop and the one context every device and stream of the host shares. The context is
// replaced when the server went away, so a restarted server is found again.
struct Core {
  std::optional<std::string> server;
  RecordStreamShape shape;
  std::expected<MainloopPtr, std::string> loop;
  // Changes of the server's defaults heard of. Declared before the context, so that it outlives
  // the context that moves it on.
  std::atomic<std::uint64_t> default_changes{0};
  ContextPtr context;  // guarded by the loop's lock

  // With the lock held.
  std::expected<ContextPtr, std::string> connected() {
    if (context && context_ready(context.get())) return context;
    context.reset();
    auto fresh = connect_context(*loop, "Trelvik Desktop", server);
    if (!fresh) return std::unexpected(fresh.error());
    context = *fresh;
    watch_server_changes(context.get(), default_changes);
    // Whatever changed while no context listened is not known: the defaults may differ now.
    default_changes.fetch_add(1, std::memory_order_relaxed);
    return context;
  }
};

using CorePtr = std::shared_ptr<Core>;

struct ServerDefaults {
  std::string source;
  std::string sink;
};

struct SourceInfo {
  std::string name;
  std::string description;
  std::uint8_t channels = 0;
  std::uint32_t rate = 0;
  bool monitor = false;
};

struct SinkInfo {
  std::string name;
  std::string description;
  std::uint8_t channels = 0;
  std::uint32_t rate = 0;
  std::string monitor_source;
};

template <class T>
struct Query {
  const ThreadedMainloop* loop;
  T result{};
  bool found = false;
  bool not_taken = false;  // a callback's body failed: the answer is incomplete
};

// Runs a query callback's body at the boundary; a body that fails marks the query.
template <class T, class Body>
void take_answer(Query<T>& q, Body&& body) {
  if (!run_at_callback_boundary(std::forward<Body>(body))) q.not_taken = true;
}

// With the lock held: waits for the query's operation; its answer, or why there is none.
template <class T>
std::expected<T, std::string> query_answer(Core& core, pa_context* c, pa_operation* op,
                                           Query<T>& q) {
  if (auto done = wait_operation(**core.loop, c, op); !done) return std::unexpected(done.error());
  if (q.not_taken) return std::unexpected(std::string(kAnswerNotTaken));
  return std::move(q.result);
}

SourceInfo to_source(const pa_source_info& i) {
  return {text_or_empty(i.name), text_or_empty(i.description), i.sample_spec.channels,
          i.sample_spec.rate, i.monitor_of_sink != PA_INVALID_INDEX};
}

SinkInfo to_sink(const pa_sink_info& i) {
  return {text_or_empty(i.name), text_or_empty(i.description), i.sample_spec.channels,
          i.sample_spec.rate, text_or_empty(i.monitor_source_name)};
}

std::expected<ServerDefaults, std::string> server_defaults(Core& core, pa_context* c) {
  Query<ServerDefaults> q{core.loop->get()};
  auto* op = pa_context_get_server_info(
      c,
      [](pa_context*, const pa_server_info* i, void* ud) {
        auto* q = static_cast<Query<ServerDefaults>*>(ud);
        take_answer(*q, [&] {
          if (i) {
            q->result = {text_or_empty(i->default_source_name), text_or_empty(i->default_sink_name)};
            q->found = true;
          }
        });
        q->loop->signal();
      },
      &q);
  return query_answer(core, c, op, q);
}

std::expected<std::vector<SourceInfo>, std::string> list_sources(Core& core, pa_context* c) {
  Query<std::vector<SourceInfo>> q{core.loop->get()};
  auto* op = pa_context_get_source_info_list(
      c,
      [](pa_context*, const pa_source_info* i, int eol, void* ud) {
        auto* q = static_cast<Query<std::vector<SourceInfo>>*>(ud);
        if (eol == 0 && i) take_answer(*q, [&] { q->result.push_back(to_source(*i)); });
        if (eol != 0) q->loop->signal();
      },
      &q);
  return query_answer(core, c, op, q);
}

// Stores the one device a by-name query answers; `Info` is pa_source_info or pa_sink_info.
template <typename Result, typename Info, Result (*Convert)(const Info&)>
void store_found(pa_context*, const Info* i, int eol, void* ud) {
  auto* q = static_cast<Query<Result>*>(ud);
  if (eol == 0 && i) {
    take_answer(*q, [&] {
      q->result = Convert(*i);
      q->found = true;
    });
  }
  if (eol != 0) q->loop->signal();
}

template <typename Result, typename Info, Result (*Convert)(const Info&), typename Getter>
std::expected<Result, std::string> info_by_name(Core& core, pa_context* c, Getter get,
                                                const std::string& name) {
  Query<Result> q{core.loop->get()};
  auto* op = get(c, name.c_str(), &store_found<Result, Info, Convert>, &q);
  auto answer = query_answer(core, c, op, q);
  if (answer && !q.found) return std::unexpected(std::string(pa_strerror(PA_ERR_NOENTITY)));
  return answer;
}

std::expected<SourceInfo, std::string> source_by_name(Core& core, pa_context* c,
                                                      const std::string& name) {
  return info_by_name<SourceInfo, pa_source_info, to_source>(
      core, c, pa_context_get_source_info_by_name, name);
}

std::expected<SinkInfo, std::string> sink_by_name(Core& core, pa_context* c,
                                                  const std::string& name) {
  return info_by_name<SinkInfo, pa_sink_info, to_sink>(core, c, pa_context_get_sink_info_by_name,
                                                       name);
}

std::expected<pa_sample_format_t, std::string> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I24: return PA_SAMPLE_S24NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default:
      return std::unexpected("PulseAudio no entrega muestras " +
                             std::string(sample_format_name(format)) + ".");
  }
}

// What the loop's callbacks of one stream see. Lives until the stream is disconnected; used on
// the loop's thread or with its lock held.
struct StreamCallbacks {
  const ThreadedMainloop* loop;
  pa_context* context;
  SampleFormat format;
  DataCallback on_data;
  ErrorCallback on_error;
  std::size_t min_read_bytes;  // less than this stays in libpulse's queue for the next read
  BlockJoiner blocks;
  pa_stream* stream = nullptr;
  bool connected = false;  // past the build: failures from now on are stream errors
  bool error_reported = false;
  std::uint64_t dropped_blocks = 0;  // blocks whose handler failed
  // The owner drops the stream: what is still on its way is handed on first.
  bool tail_requested = false;
  bool tail_piece_seen = false;
  bool tail_done = false;
  pa_time_event* tail_deadline = nullptr;
};

// A block whose handler fails (it allocates) is lost and counted; the stream goes on.
void hand_on(StreamCallbacks& cb, std::span<const std::byte> block) {
  const std::size_t samples = block.size() / sample_format_size(cb.format);
  if (!run_at_callback_boundary([&] { cb.on_data(InputData(cb.format, block.data(), samples)); }))
    ++cb.dropped_blocks;
}

// Takes the `readable` bytes of libpulse's queue, piece by piece. Every libpulse call costs a
// system call here (its fork check), so the queue's size is counted down, not asked again.
void read_pieces(pa_stream* s, StreamCallbacks& cb, std::size_t readable) {
  const auto deliver = [&cb](std::span<const std::byte> block) { hand_on(cb, block); };
  while (readable > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
    readable -= std::min(bytes, readable);
    if (cb.connected) {
      // A hole (no data) carries nothing to record: what came before it goes on, and the stream
      // goes on after it.
      if (data == nullptr) cb.blocks.flush(deliver);
      else cb.blocks.add(std::span(static_cast<const std::byte*>(data), bytes), readable == 0, deliver);
    }
    pa_stream_drop(s);
  }
  cb.blocks.flush(deliver);
}

void finish_tail(StreamCallbacks& cb) {
  cb.tail_done = true;
  cb.loop->signal();
}

void tail_deadline_passed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ud) {
  auto* cb = static_cast<StreamCallbacks*>(ud);
  const std::size_t readable = pa_stream_readable_size(cb->stream);
  if (readable != static_cast<std::size_t>(-1)) read_pieces(cb->stream, *cb, readable);
  finish_tail(*cb);
}

// Called at every piece the server sends. Small pieces wait in libpulse's queue until a block's
// worth is there: one read then takes them all, with one hand-off to the recording and one
// release of the server's memory for the lot.
void stream_readable(pa_stream* s, std::size_t readable, void* ud) {
  auto* cb = static_cast<StreamCallbacks*>(ud);
  if (cb->tail_requested && !cb->tail_piece_seen && cb->tail_deadline != nullptr) {
    // This piece carries what the source captured up to its post, after the drop was asked
    // for; a piece the server split off it follows at once. The deadline then takes them all.
    cb->tail_piece_seen = true;
    pa_context_rttime_restart(cb->context, cb->tail_deadline, pa_rtclock_now() + kTailSettleUsec);
    return;
  }
  if (readable < cb->min_read_bytes || cb->tail_requested) return;
  read_pieces(s, *cb, readable);
}

void stream_state_changed(pa_stream* s, void* ud) {
  auto* cb = static_cast<StreamCallbacks*>(ud);
  cb->loop->signal();
  const auto state = pa_stream_get_state(s);
  if (cb->connected && !cb->error_reported &&
      (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
    cb->error_reported = true;
    (void)run_at_callback_boundary([&] { cb->on_error(context_error(cb->context)); });
  }
}

std::size_t bytes_of(std::chrono::microseconds span, const pa_sample_spec& sample_spec) {
  return pa_usec_to_bytes(static_cast<pa_usec_t>(span.count()), &sample_spec);
}

// How long a drop waits for the server's next piece: the fragment the server settled on.
pa_usec_t tail_wait(pa_stream* stream, const pa_sample_spec& sample_spec) {
  const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
  const pa_usec_t fragment = attr ? pa_bytes_to_usec(attr->fragsize, &sample_spec) : kMaxTailWaitUsec;
  return std::min(fragment + kTailSlackUsec, kMaxTailWaitUsec);
}

class PulseStream final : public InputStream {
 public:
  PulseStream(CorePtr core, ContextPtr context, pa_stream* stream,
              std::unique_ptr<StreamCallbacks> callbacks, pa_usec_t tail_wait)
      : core_(std::move(core)),
        context_(std::move(context)),
        stream_(stream),
        callbacks_(std::move(callbacks)),
        tail_wait_(tail_wait) {}

  ~PulseStream() override {
    MainloopLock lock(**core_->loop);
    hand_over_the_tail();
    // Callbacks run only on the loop thread under this lock: once they are cleared here,
    // neither runs again.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    report_dropped_blocks(callbacks_->dropped_blocks);
  }

  std::expected<void, std::string> play() override {
    const ThreadedMainloop& loop = **core_->loop;
    MainloopLock lock(loop);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return std::unexpected(context_error(context_.get()));
    struct Result {
      const ThreadedMainloop* loop;
      bool success = false;
    } result{&loop};
    auto* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* ud) {
          auto* r = static_cast<Result*>(ud);
          r->success = success != 0;
          r->loop->signal();
        },
        &result);
    if (auto done = wait_operation(loop, context_.get(), op); !done)
      return std::unexpected(done.error());
    if (!result.success) return std::unexpected(context_error(context_.get()));
    playing_ = true;
    return {};
  }

 private:
  // With the lock held. The source hands over what it captured up to now at its next post,
  // within about one fragment, and small pieces may be waiting in libpulse's queue to be
  // joined. Dropping the stream at once would lose both, the last tens of milliseconds before
  // a stop or a device switch. So the drop waits for that post (at most one fragment and some
  // slack) and hands everything on, on the loop's thread like every block. A stream that does
  // not run has nothing on its way.
  void hand_over_the_tail() {
    StreamCallbacks& cb = *callbacks_;
    const bool running = playing_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
    const pa_usec_t wait = running ? tail_wait_ : 0;
    cb.tail_requested = true;
    cb.tail_deadline =
        pa_context_rttime_new(context_.get(), pa_rtclock_now() + wait, tail_deadline_passed, &cb);
    if (cb.tail_deadline == nullptr) return;  // only without memory: the tail is lost
    (void)wait_until(**core_->loop, kServerWait, [&] { return cb.tail_done; });
    (*core_->loop)->api()->time_free(cb.tail_deadline);
    cb.tail_deadline = nullptr;
  }

  CorePtr core_;
  ContextPtr context_;
  pa_stream* stream_;
  std::unique_ptr<StreamCallbacks> callbacks_;
  pa_usec_t tail_wait_ = 0;
  bool playing_ = false;
};

class PulseDevice final : public Device {
 public:
  enum class Kind { Source, Sink };

  PulseDevice(CorePtr core, Kind kind, std::string name, std::string description)
      : core_(std::move(core)), kind_(kind), name_(std::move(name)),
        description_(std::move(description)) {}

  std::expected<std::string, std::string> name() const override {
    if (description_.empty()) return std::unexpected(std::string("El dispositivo no tiene nombre."));
    return description_;
  }

  std::expected<DeviceId, std::string> id() const override {
    return DeviceId{std::string(kHostName), name_};
  }

  std::expected<StreamConfig, std::string> default_input_config() const override {
    if (kind_ != Kind::Source) return std::unexpected(std::string("El dispositivo no graba sonido."));
    return with_context([&](pa_context* c) -> std::expected<StreamConfig, std::string> {
      auto info = source_by_name(*core_, c, name_);
      if (!info) return std::unexpected(info.error());
      return StreamConfig{info->channels, info->rate, SampleFormat::F32};
    });
  }

  std::expected<StreamConfig, std::string> default_output_config() const override {
    if (kind_ != Kind::Sink) return std::unexpected(std::string("El dispositivo no reproduce sonido."));
    return with_context([&](pa_context* c) -> std::expected<StreamConfig, std::string> {
      auto info = sink_by_name(*core_, c, name_);
      if (!info) return std::unexpected(info.error());
      return StreamConfig{info->channels, info->rate, SampleFormat::F32};
    });
  }

  std::expected<InputStreamPtr, std::string> build_input_stream(
      const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) const override {
    auto format = pulse_format(config.sample_format);
    if (!format) return std::unexpected(format.error());
    const pa_sample_spec sample_spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample_spec))
      return std::unexpected(std::string(pa_strerror(PA_ERR_INVALID)));
    if (!core_->loop) return std::unexpected(core_->loop.error());
    const ThreadedMainloop& loop = **core_->loop;
    MainloopLock lock(loop);
    auto context = core_->connected();
    if (!context) return std::unexpected(context.error());
    pa_context* c = context->get();

    std::string source = name_;
    if (kind_ == Kind::Sink) {
      // Loopback: what the sink plays is its monitor source's input.
      auto sink = sink_by_name(*core_, c, name_);
      if (!sink) return std::unexpected(sink.error());
      source = sink->monitor_source;
    }

    pa_channel_map map;
    pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* stream = pa_stream_new(c, "Trelvik Desktop", &sample_spec, &map);
    if (stream == nullptr) return std::unexpected(context_error(c));
    auto callbacks = std::make_unique<StreamCallbacks>(StreamCallbacks{
        &loop, c, config.sample_format, std::move(on_data), std::move(on_error),
        bytes_of(core_->shape.min_block, sample_spec),
        BlockJoiner(bytes_of(2 * core_->shape.fragment, sample_spec)),
        stream});
    pa_stream_set_state_callback(stream, stream_state_changed, callbacks.get());
    pa_stream_set_read_callback(stream, stream_readable, callbacks.get());

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(bytes_of(core_->shape.fragment, sample_spec));
    // The stream must fail, not wander to another device, when its device goes away: the
    // watchdogs decide where to record next.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_ADJUST_LATENCY);
    auto fail = [&](std::string text) -> std::expected<InputStreamPtr, std::string> {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      return std::unexpected(std::move(text));
    };
    if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0)
      return fail(context_error(c));
    const bool settled = wait_until(loop, kServerWait, [&] {
      const auto state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return fail("El servidor de sonido no respondió a tiempo.");
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return fail(context_error(c));
    callbacks->connected = true;
    return std::make_unique<PulseStream>(core_, *context, stream, std::move(callbacks),
                                         tail_wait(stream, sample_spec));
  }

 private:
  template <class F>
  auto with_context(F&& f) const -> decltype(f(nullptr)) {
    if (!core_->loop) return std::unexpected(core_->loop.error());
    MainloopLock lock(**core_->loop);
    auto context = core_->connected();
    if (!context) return std::unexpected(context.error());
    return f(context->get());
  }

  CorePtr core_;
  Kind kind_;
  std::string name_;
  std::string description_;
};

class PulseHost final : public Host {
 public:
  PulseHost(std::optional<std::string> server, RecordStreamShape shape)
      : core_(std::make_shared<Core>()) {
    core_->server = std::move(server);
    core_->shape = shape;
    core_->loop = ThreadedMainloop::start();
  }

  ~PulseHost() override {
    if (core_->loop) {
      MainloopLock lock(**core_->loop);
      core_->context.reset();
    }
  }

  std::string_view name() const override { return kHostName; }

  std::uint64_t default_device_changes() const override {
    return core_->default_changes.load(std::memory_order_relaxed);
  }

  DevicePtr default_input_device() const override {
    return with_context([&](pa_context* c) -> DevicePtr {
      auto defaults = server_defaults(*core_, c);
      if (!defaults || defaults->source.empty()) return nullptr;
      auto source = source_by_name(*core_, c, defaults->source);
      // A monitor is what the computer plays, not a microphone.
      if (!source || source->monitor) return nullptr;
      return std::make_shared<PulseDevice>(core_, PulseDevice::Kind::Source, source->name,
                                           source->description);
    });
  }

  DevicePtr default_output_device() const override {
    return with_context([&](pa_context* c) -> DevicePtr {
      auto defaults = server_defaults(*core_, c);
      if (!defaults || defaults->sink.empty()) return nullptr;
      auto sink = sink_by_name(*core_, c, defaults->sink);
      if (!sink) return nullptr;
      return std::make_shared<PulseDevice>(core_, PulseDevice::Kind::Sink, sink->name,
                                           sink->description);
    });
  }

  std::expected<std::vector<DevicePtr>, std::string> input_devices() const override {
    if (!core_->loop) return std::unexpected(core_->loop.error());
    MainloopLock lock(**core_->loop);
    auto context = core_->connected();
    if (!context) return std::unexpected(context.error());
    auto sources = list_sources(*core_, context->get());
    if (!sources) return std::unexpected(sources.error());
    std::vector<DevicePtr> devices;
    for (auto& s : *sources)
      if (!s.monitor)
        devices.push_back(std::make_shared<PulseDevice>(core_, PulseDevice::Kind::Source,
                                                        std::move(s.name), std::move(s.description)));
    return devices;
  }

 private:
  DevicePtr with_context(const std::function<DevicePtr(pa_context*)>& f) const {
    if (!core_->loop) return nullptr;
    MainloopLock lock(**core_->loop);
    auto context = core_->connected();
    if (!context) return nullptr;
    return f(context->get());
  }

  CorePtr core_;
};

}  // namespace

HostPtr make_pulse_host(std::optional<std::string> server, RecordStreamShape shape) {
  return std::make_shared<PulseHost>(std::move(server), shape);
}

}  // namespace trelvik::platform::audio::pulse
