// The page extension in a real web view (Xvfb): files handed to the page by the shell's own
// sending code, claimed by the page's scripts. Bounds of seconds, not the program's minute, so
// the cases that wait for one end end soon; still long enough that a loaded machine's delays
// between the two ends never reach them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "integration/application/xvfb_server.h"
#include "shell/file_handover.h"
#include "shell/handover_protocol.h"
#include "support/temp_file.h"

namespace trelvik::shell {
namespace {

using namespace std::chrono_literals;

constexpr HandoverBoundsMs kBounds{5000, 2000};
constexpr const char* kPage = "<!doctype html><title>page</title><p>page</p>";

// Runs the default main context until `done` holds or `limit` passes.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(1000);
  }
  return true;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

// A temporary file of counting bytes, open for reading from its start.
struct TempFile : testing::TempFile {
  explicit TempFile(std::size_t size) : TempFile(testing::counting_bytes(size, 1)) {}
  std::vector<std::uint8_t> bytes;
  // What the page's checksum script answers for these bytes.
  std::string checksum() const {
    unsigned long sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) sum = (sum * 31 + bytes[i] + i) % 1000000007;
    return "[" + std::to_string(bytes.size()) + "," + std::to_string(sum) + "]";
  }

 private:
  explicit TempFile(std::vector<std::uint8_t> counting)
      : testing::TempFile(counting), bytes(std::move(counting)) {}
};

// A pipe whose read end is handed over; the write end tells when the page's copy is closed.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    ::close(read_end);
    ::close(write_end);
  }
  bool every_read_end_closed() const {
    pollfd p{write_end, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
  }
};

// The claim's outcome as the page sees it: [length, checksum] of the buffer, or the rejection.
std::string claim_script(const std::string& promise = "window.__TRELVIK_HANDOVER__(token)") {
  return R"js(
  try {
    const buffer = await )js" +
         promise + R"js(;
    if (!(buffer instanceof ArrayBuffer)) return "not an ArrayBuffer";
    const bytes = new Uint8Array(buffer);
    let sum = 0;
    for (let i = 0; i < bytes.length; i++) sum = (sum * 31 + bytes[i] + i) % 1000000007;
    return [bytes.length, sum];
  } catch (e) {
    return "rejected: " + e;
  })js";
}

class PageExtension : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto x = testing::XvfbServer::start();
    ASSERT_TRUE(x.has_value()) << x.error();
    x_ = std::move(*x).release();
    setenv("DISPLAY", x_->display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override { view_ = open_view(handover::kProtocol); }
  void TearDown() override {
    for (GtkWidget* window : windows_) gtk_widget_destroy(window);
    for (WebKitWebContext* context : contexts_) g_object_unref(context);
  }

  // A view on the application's origin whose web processes get start-up data for `protocol`.
  WebKitWebView* open_view(std::uint32_t protocol, const char* uri = "trelvik://localhost/") {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    contexts_.push_back(context);
    for (const char* scheme : {"trelvik", "elsewhere"})
      webkit_web_context_register_uri_scheme(context, scheme, serve_page, nullptr, nullptr);
    use_page_extension(context, TRELVIK_PAGE_EXTENSION_FOLDER, kBounds);
    if (protocol != handover::kProtocol) {
      const std::string format(handover::kStartupFormat);
      webkit_web_context_set_web_extensions_initialization_user_data(
          context,
          g_variant_new(format.c_str(), protocol, kBounds.unclaimed_file, kBounds.claim_wait));
    }
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    windows_.push_back(window);
    load(view, uri);
    return view;
  }

  static void load(WebKitWebView* view, const char* uri) {
    bool finished = false;
    const gulong handler = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
        }),
        &finished);
    webkit_web_view_load_uri(view, uri);
    EXPECT_TRUE(iterate_until([&] { return finished; })) << "no load of " << uri;
    g_signal_handler_disconnect(view, handler);
  }

  // Runs `body` as an async function with `token` in scope; its answer as JSON.
  std::string run(const std::string& body, const std::string& token = "") {
    struct Answer {
      bool done = false;
      std::string json;
    } answer;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "token", "s", token.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Answer*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (value) {
            char* json = jsc_value_to_json(value, 0);
            out->json = json ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          } else {
            out->json = std::string("error: ") + error->message;
            g_error_free(error);
          }
          out->done = true;
        },
        &answer);
    EXPECT_TRUE(iterate_until([&] { return answer.done; })) << "no answer to " << body;
    return answer.json;
  }

  std::string claim(const std::string& token) { return run(claim_script(), token); }

  static inline testing::XvfbServer* x_ = nullptr;
  std::vector<WebKitWebContext*> contexts_;
  std::vector<GtkWidget*> windows_;
  WebKitWebView* view_ = nullptr;
};

TEST_F(PageExtension, AFileHandedOverIsClaimedWithItsBytesOnce) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3 * 1024 * 1024 + 5}}) {
    SCOPED_TRACE(size);
    TempFile file(size);
    const auto token = hand_over_file(view_, lib::ReplyFile(::dup(file.fd)));
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(claim(*token), file.checksum());
    EXPECT_EQ(claim(*token), "\"rejected: Ese archivo ya se entregó.\"");
  }
}

TEST_F(PageExtension, OnlyARegularFileWithinTheCapIsHandedOver) {
  // Anything else is left to the streamed reply, which reads until the end comes.
  Pipe pipe;
  EXPECT_FALSE(hand_over_file(view_, lib::ReplyFile(::dup(pipe.read_end))).has_value());
  TempFile large(0);
  ASSERT_EQ(::ftruncate(large.fd, static_cast<off_t>(handover::kMaxBytes) + 1), 0);  // sparse
  EXPECT_FALSE(hand_over_file(view_, lib::ReplyFile(::dup(large.fd))).has_value());
  // A page told of more than the cap refuses it rather than asking for that much memory.
  ASSERT_TRUE(send_file_to_page(view_, "large", large.fd, handover::kMaxBytes + 1));
  EXPECT_EQ(claim("large"), "\"rejected: El archivo es demasiado grande.\"");
}

TEST_F(PageExtension, AClaimMadeBeforeItsFileArrivesGetsIt) {
  TempFile file(100 * 1024);
  // The claim waits in the page before the file is sent.
  EXPECT_EQ(run("window.__early = window.__TRELVIK_HANDOVER__(token); return true;", "early"),
            "true");
  ASSERT_TRUE(send_file_to_page(view_, "early", file.fd, file.bytes.size()));
  EXPECT_EQ(run(claim_script("window.__early")), file.checksum());
}

TEST_F(PageExtension, AClaimWhoseFileNeverComesIsRejected) {
  EXPECT_EQ(claim("never"), "\"rejected: No pudimos recibir el archivo del programa.\"");
}

TEST_F(PageExtension, AFileShorterThanSaidIsRejectedWithWhatCame) {
  TempFile file(1000);
  ASSERT_TRUE(send_file_to_page(view_, "short", file.fd, 1500));
  EXPECT_EQ(claim("short"),
            "\"rejected: No pudimos leer el archivo: terminó tras 1000 de 1500 bytes.\"");
}

TEST_F(PageExtension, AnUnclaimedFileIsClosedInThePage) {
  Pipe pipe;
  ASSERT_TRUE(send_file_to_page(view_, "unclaimed", pipe.read_end, 10));
  ::close(std::exchange(pipe.read_end, -1));
  // The page's duplicate is the last read end; it goes once the bound passes.
  EXPECT_TRUE(iterate_until([&] { return pipe.every_read_end_closed(); }));
}

TEST_F(PageExtension, ANewDocumentDropsWhatTheOldOneWasHanded) {
  Pipe pipe;
  ASSERT_TRUE(send_file_to_page(view_, "old", pipe.read_end, 10));
  ::close(std::exchange(pipe.read_end, -1));
  // Sent after the message, this script is answered only once the page has had it.
  EXPECT_EQ(run("return typeof window.__TRELVIK_HANDOVER__;"), "\"function\"");
  load(view_, "trelvik://localhost/other");
  EXPECT_EQ(claim("old"), "\"rejected: No pudimos recibir el archivo del programa.\"");
  EXPECT_TRUE(iterate_until([&] { return pipe.every_read_end_closed(); }));
}

TEST_F(PageExtension, OnlyTheApplicationsOwnDocumentsGetTheClaim) {
  EXPECT_EQ(run("return typeof window.__TRELVIK_HANDOVER__;"), "\"function\"");
  load(view_, "elsewhere://localhost/");
  EXPECT_EQ(run("return typeof window.__TRELVIK_HANDOVER__;"), "\"undefined\"");
  // A module of another build (an update replaced only the executable) stays idle.
  view_ = open_view(handover::kProtocol + 1);
  EXPECT_EQ(run("return typeof window.__TRELVIK_HANDOVER__;"), "\"undefined\"");
}

}  // namespace
}  // namespace trelvik::shell
