// The program's page extension: WebKit loads this module into every web process of the
// program's web context. It receives the descriptors of files the program hands to a page and
// gives the application's own documents a claim function that turns one into an ArrayBuffer:
// the file is read once, straight into the buffer the page gets, instead of travelling in pieces
// through the ipc: scheme and being joined again in the page. The program's own process never
// holds the file's bytes.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "shell/handover_protocol.h"
#include "shell/navigation_policy.h"
#include "shell/page_extension/file_bytes.h"
#include "shell/page_extension/glib_owned.h"
#include "shell/page_extension/handover_table.h"

namespace trelvik::shell::handover {
namespace {

constexpr const char* kNeverArrived = "No pudimos recibir el archivo del programa.";
constexpr const char* kPageGone = "La página ya no está abierta.";
constexpr const char* kStateKey = "trelvik-handovers";

using Clock = std::chrono::steady_clock;

// The bounds the program sent at start-up; the same for every page of the process.
HandoverBounds g_bounds{std::chrono::milliseconds(kUnclaimedFileMs),
                        std::chrono::milliseconds(kClaimWaitMs)};

// A reference to a JavaScript value, dropped on the main thread like every JSC call.
struct Unref {
  void operator()(JSCValue* value) const { g_object_unref(value); }
};
using JsValue = std::unique_ptr<JSCValue, Unref>;

// The two ends of the promise a claim returned, held until it is settled. Main thread only: the
// values belong to the page's JavaScript context.
class PageClaim {
 public:
  PageClaim() = default;
  PageClaim(JSCValue* resolve, JSCValue* reject)
      : resolve_(JSC_VALUE(g_object_ref(resolve))), reject_(JSC_VALUE(g_object_ref(reject))) {}

  JSCContext* context() const { return resolve_ ? jsc_value_get_context(resolve_.get()) : nullptr; }

  void resolve(JSCValue* value) {
    if (!resolve_) return;
    g_object_unref(jsc_value_function_call(resolve_.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    drop();
  }

  // The page's promise rejects with the text itself, as every failed call does.
  void reject(std::string_view text) {
    if (!reject_) return;
    const std::string copy(text);
    g_object_unref(
        jsc_value_function_call(reject_.get(), G_TYPE_STRING, copy.c_str(), G_TYPE_NONE));
    drop();
  }

 private:
  void drop() {
    resolve_.reset();
    reject_.reset();
  }
  JsValue resolve_;
  JsValue reject_;
};

// A new ArrayBuffer of `size` bytes in the claim's context and where its bytes are; nothing when
// the context cannot have one that large. The buffer is made by JavaScriptCore itself: this web
// process refuses buffers over memory of ours.
struct NewBuffer {
  JsValue buffer;
  std::span<std::uint8_t> bytes;
};
std::optional<NewBuffer> new_buffer(JSCContext* context, std::uint64_t size) {
  if (!context) return std::nullopt;
  JsValue array(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    return std::nullopt;
  }
  if (!array || !jsc_value_is_typed_array(array.get())) return std::nullopt;
  gsize length = 0;
  auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array.get(), &length));
  if (length != size || (size > 0 && !data)) return std::nullopt;
  return NewBuffer{JsValue(jsc_value_typed_array_get_buffer(array.get())), {data, length}};
}

// One page's handovers, for its current document.
class PageHandovers : public std::enable_shared_from_this<PageHandovers> {
 public:
  PageHandovers() : table_(g_bounds) {}
  ~PageHandovers() {
    if (timer_) g_source_remove(timer_);
  }
  PageHandovers(const PageHandovers&) = delete;
  PageHandovers& operator=(const PageHandovers&) = delete;

  void deliver(const std::string& token, HandedFile file) {
    if (auto match = table_.deliver(token, std::move(file), Clock::now())) read(std::move(*match));
    rearm();
  }

  void claim(const std::string& token, PageClaim claim) {
    auto outcome = table_.claim(token, std::move(claim), Clock::now());
    if (auto* match = std::get_if<Table::Match>(&outcome))
      read(std::move(*match));
    else if (auto* refusal = std::get_if<Table::Refusal>(&outcome))
      refusal->claim.reject(refusal->reason);
    rearm();
  }

  // A new document: what the old one was handed is closed, its claims are dropped unsettled
  // (their context is gone) and reads still running for it are dropped when they end.
  void document_changed() {
    ++generation_;
    table_.clear();
    rearm();
  }

 private:
  using Table = HandoverTable<PageClaim>;

  // The file is read off the main thread, straight into the buffer the page gets.
  struct ReadJob {
    std::weak_ptr<PageHandovers> owner;
    std::uint64_t generation = 0;
    PageClaim claim;
    JsValue buffer;
    std::span<std::uint8_t> into;
    HandedFile file;
    std::expected<void, std::string> read{std::unexpected(std::string())};
  };

  static void read_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<ReadJob*>(data);
    job->read = read_file_into(job->file.file.fd(), job->into);
    job->file.file = lib::ReplyFile(-1);  // closed as soon as it is read
    g_task_return_boolean(task, TRUE);
  }

  static void read_done(GObject*, GAsyncResult* result, gpointer) {
    auto* job = static_cast<ReadJob*>(g_task_get_task_data(G_TASK(result)));
    // Taken here, on the main thread: the task may be freed on the worker.
    PageClaim claim = std::move(job->claim);
    JsValue buffer = std::move(job->buffer);
    auto owner = job->owner.lock();
    if (!owner || owner->generation_ != job->generation) return;
    if (job->read)
      claim.resolve(buffer.get());
    else
      claim.reject(job->read.error());
  }

  void read(Table::Match match) {
    if (match.file.size > kMaxBytes) return match.claim.reject(kTooLargeText);
    auto buffer = new_buffer(match.claim.context(), match.file.size);
    if (!buffer) return match.claim.reject(kNoMemoryText);
    auto job = std::make_unique<ReadJob>();
    job->owner = weak_from_this();
    job->generation = generation_;
    job->claim = std::move(match.claim);
    job->buffer = std::move(buffer->buffer);
    job->into = buffer->bytes;
    job->file = std::move(match.file);
    GTask* task = g_task_new(nullptr, nullptr, read_done, nullptr);
    g_task_set_task_data(task, give_to_glib(std::move(job)), free_from_glib<ReadJob>);
    g_task_run_in_thread(task, read_in_thread);
    g_object_unref(task);
  }

  void rearm() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
    const auto next = table_.next_deadline();
    if (!next) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    timer_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)) + 1,
                           on_timer, this);
  }

  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<PageHandovers*>(data);
    self->timer_ = 0;
    auto late = self->table_.expire(Clock::now());
    for (auto& claim : late) claim.reject(kNeverArrived);
    self->rearm();
    return G_SOURCE_REMOVE;
  }

  Table table_;
  std::uint64_t generation_ = 0;
  guint timer_ = 0;
};

using PagePtr = std::shared_ptr<PageHandovers>;

gboolean message_received(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
  if (std::string_view(webkit_user_message_get_name(message)) != kMessageName) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const std::string format(kMessageFormat);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(format.c_str())) || !fds ||
      g_unix_fd_list_get_length(fds) != 1)
    return TRUE;
  const char* token = nullptr;
  guint64 size = 0;
  g_variant_get(parameters, "(&st)", &token, &size);
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);  // our own duplicate
  if (fd < 0) return TRUE;
  (*static_cast<PagePtr*>(data))->deliver(token, HandedFile{lib::ReplyFile(fd), size});
  return TRUE;
}

PageHandovers& handovers_of(WebKitWebPage* page) {
  if (auto* found = static_cast<PagePtr*>(g_object_get_data(G_OBJECT(page), kStateKey)))
    return **found;
  auto* state = static_cast<PagePtr*>(
      give_to_glib(std::make_unique<PagePtr>(std::make_shared<PageHandovers>())));
  g_object_set_data_full(G_OBJECT(page), kStateKey, state, free_from_glib<PagePtr>);
  g_signal_connect(page, "user-message-received", G_CALLBACK(message_received), state);
  return **state;
}

struct PromiseEnds {
  PageClaim claim;
};

void keep_ends(JSCValue* resolve, JSCValue* reject, gpointer data) {
  static_cast<PromiseEnds*>(data)->claim = PageClaim(resolve, reject);
}

// window.__TRELVIK_HANDOVER__(token): a promise of the file handed over under `token`.
JSCValue* claim_file(const char* token, gpointer data) {
  PromiseEnds ends;
  JSCValue* promise = jsc_value_new_promise(jsc_context_get_current(), keep_ends, &ends);
  if (auto owner = static_cast<std::weak_ptr<PageHandovers>*>(data)->lock())
    owner->claim(token ? token : "", std::move(ends.claim));
  else
    ends.claim.reject(kPageGone);
  return promise;
}

// Every new document of a page starts with nothing handed over; only the application's own
// documents get the claim, and only in their main frame and main world.
void window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  PageHandovers& state = handovers_of(page);
  state.document_changed();
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !is_app_origin_uri(uri)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const std::string name(kClaimFunction);
  JSCValue* function = jsc_value_new_function(
      context, name.c_str(), G_CALLBACK(claim_file),
      give_to_glib(std::make_unique<std::weak_ptr<PageHandovers>>(state.weak_from_this())),
      free_from_glib<std::weak_ptr<PageHandovers>>,
      JSC_TYPE_VALUE, 1, G_TYPE_STRING);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, name.c_str(), JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) { handovers_of(page); }

// The start-up data of the program this module belongs to; anything else leaves it idle.
bool accept_startup_data(const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  const std::string format(kStartupFormat);
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE(format.c_str()))) return false;
  guint32 protocol = 0, unclaimed_ms = 0, claim_wait_ms = 0;
  g_variant_get(variant, "(uuu)", &protocol, &unclaimed_ms, &claim_wait_ms);
  if (protocol != kProtocol) return false;
  g_bounds = {std::chrono::milliseconds(unclaimed_ms), std::chrono::milliseconds(claim_wait_ms)};
  return true;
}

}  // namespace
}  // namespace trelvik::shell::handover

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  using namespace trelvik::shell::handover;
  if (!accept_startup_data(data)) return;
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(window_object_cleared), nullptr);
}
