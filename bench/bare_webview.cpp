// A bare web-view window: the same toolkit, renderer switches and view settings as the program,
// a one-line page and nothing of ours. The benchmarks compare the program against it.
//
// usage: bare-webview                 writes "first-paint: <epoch ms>" on stderr once the page
//                                     has painted, then keeps running until terminated
//        bare-webview --read FILE     after the first paint writes "ready" on stdout; then for
//                                     every line on stdin the page reads FILE six times, times
//                                     the last five and writes "read_ms: T1 T2 T3 T4 T5"; exits
//                                     at the end of stdin. Each read is the fastest way into this web
//                                     view we measured: the page asks its own scheme for FILE,
//                                     this program opens it and hands its descriptor to the
//                                     program's page extension (the same module, loaded from
//                                     this build), answering with the token alone, and the page
//                                     claims the token for the ArrayBuffer. The page is on the
//                                     application's origin, the only one the extension serves.
//        bare-webview --read-stream FILE   the same, FILE streamed through the custom scheme in
//                                     the pieces the program's schemes use and joined in the
//                                     page (the program's fallback without its extension; 8 KiB
//                                     pieces, a blob, a loopback HTTP server and a WebSocket were
//                                     all slower than this)
//        bare-webview --page FILE     shows FILE (an HTML page) instead of the one-line page: the
//                                     CPU benchmark runs the program's animations in it; a script
//                                     NAME.js that the page asks for comes from FILE's folder
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_origin.h"
#include "shell/body_stream.h"
#include "shell/file_handover.h"
#include "shell/handover_protocol.h"
#include "shell/render_policy.h"

namespace {

constexpr const char* kScheme = "bare";
constexpr const char* kPageUri = "bare://localhost/";
constexpr const char* kReadPageUri = "trelvik://localhost/";
constexpr const char* kPage =
    "<!doctype html><meta charset=utf-8><title>bare</title><div id=root><h1>bare</h1></div>";

// The first-paint report of the program's bench builds (the page's heading, here there at load),
// posted to a message handler instead of the bridge; with a file to read, the page then times its
// reads the way the bridge reads.
constexpr const char* kPaintScript = R"js(
window.addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() =>
  window.webkit.messageHandlers.paint.postMessage(Date.now()))));
)js";

constexpr const char* kReadScript = R"js(
async function streamed() {
  const response = await fetch("trelvik://localhost/data", { method: "POST" });
  const reader = response.body.getReader();
  const pieces = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(value);
    total += value.byteLength;
  }
  const joined = new Uint8Array(total);
  let offset = 0;
  for (const piece of pieces) { joined.set(piece, offset); offset += piece.byteLength; }
  return joined.buffer;
}
async function handedOver() {
  const response = await fetch("trelvik://localhost/handover", { method: "POST" });
  return await window.__TRELVIK_HANDOVER__(await response.text());
}
window.__bareRead = async (how) => {
  const read = how === "stream" ? streamed : handedOver;
  await read();
  const times = [];
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    await read();
    times.push(performance.now() - start);
  }
  return times.join(" ");
};
)js";

struct Bare {
  std::string page = kPage;         // what the page's address answers
  std::string page_folder;          // where the page's own scripts are, with --page
  const char* read_file = nullptr;  // what /data and /handover answer
  bool stream = false;              // the reads stream the file instead of handing it over
  WebKitWebView* view = nullptr;
};

// A script beside the page: "/NAME.js", NAME without folders.
std::optional<std::string> page_script(const Bare& bare, std::string_view path) {
  if (bare.page_folder.empty() || !path.starts_with('/') || !path.ends_with(".js") ||
      path.find('/', 1) != std::string_view::npos || path.find("..") != std::string_view::npos)
    return std::nullopt;
  gchar* text = nullptr;
  gsize length = 0;
  const std::string file = bare.page_folder + std::string(path);
  if (!g_file_get_contents(file.c_str(), &text, &length, nullptr)) return std::nullopt;
  std::string script(text, length);
  g_free(text);
  return script;
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* bare = static_cast<Bare*>(user_data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  GInputStream* stream = nullptr;
  gint64 size = -1;
  const char* type = "application/octet-stream";
  if (path == "/data" && bare->read_file) {
    stream = trelvik::shell::file_body_stream_new(
        trelvik::lib::ReplyFile(::open(bare->read_file, O_RDONLY | O_CLOEXEC)));
  } else if (path == "/handover" && bare->read_file) {
    const trelvik::lib::ReplyFile file(::open(bare->read_file, O_RDONLY | O_CLOEXEC));
    const std::string token = trelvik::shell::hand_over_file(bare->view, file).value_or("");
    size = static_cast<gint64>(token.size());
    stream = trelvik::shell::body_stream_new({token.begin(), token.end()});
    type = "text/plain";
  } else if (auto script = page_script(*bare, path)) {
    size = static_cast<gint64>(script->size());
    stream = trelvik::shell::body_stream_new({script->begin(), script->end()});
    type = "text/javascript";
  } else {
    size = static_cast<gint64>(bare->page.size());
    stream = trelvik::shell::body_stream_new({bare->page.begin(), bare->page.end()});
    type = "text/html";
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void read_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "the read failed: %s\n", error->message);
    g_error_free(error);
    std::exit(1);
  }
  char* times = jsc_value_to_string(value);
  std::printf("read_ms: %s\n", times);
  g_free(times);
  std::fflush(stdout);
  g_object_unref(value);
}

// One line on stdin asks for one round of reads; the end of stdin ends the program.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer user_data) {
  auto* bare = static_cast<Bare*>(user_data);
  gchar* line = nullptr;
  const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
  g_free(line);
  if (status != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  const char* run = bare->stream ? "return await window.__bareRead('stream');"
                                 : "return await window.__bareRead('handover');";
  webkit_web_view_call_async_javascript_function(bare->view, run, -1, nullptr, nullptr, nullptr,
                                                 nullptr, read_done, nullptr);
  return G_SOURCE_CONTINUE;
}

void painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user_data) {
  auto* bare = static_cast<Bare*>(user_data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::fprintf(stderr, "first-paint: %.0f\n", jsc_value_to_double(value));
  if (!bare->read_file) return;
  std::printf("ready\n");
  std::fflush(stdout);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, bare);
  g_io_channel_unref(input);
}

void add_script(WebKitUserContentManager* content, const char* source) {
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
  trelvik::shell::choose_renderer_for_machine();  // before any thread, as the program does
  gtk_init(&argc, &argv);
  Bare bare;
  if (argc == 3 && (std::string_view(argv[1]) == "--read" ||
                    std::string_view(argv[1]) == "--read-stream")) {
    bare.read_file = argv[2];
    bare.stream = std::string_view(argv[1]) == "--read-stream";
  } else if (argc == 3 && std::string_view(argv[1]) == "--page") {
    gchar* text = nullptr;
    if (!g_file_get_contents(argv[2], &text, nullptr, nullptr)) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 2;
    }
    bare.page = text;
    g_free(text);
    gchar* folder = g_path_get_dirname(argv[2]);
    bare.page_folder = folder;
    g_free(folder);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bare-webview [--read FILE | --read-stream FILE | --page FILE]\n");
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, &bare, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (bare.read_file) {
    const std::string app_scheme(trelvik::shell::kAppScheme);
    webkit_web_context_register_uri_scheme(context, app_scheme.c_str(), serve, &bare, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
    trelvik::shell::use_page_extension(context, TRELVIK_PAGE_EXTENSION_FOLDER);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, kPaintScript);
  if (bare.read_file) add_script(content, kReadScript);
  g_signal_connect(content, "script-message-received::paint", G_CALLBACK(painted), &bare);
  webkit_user_content_manager_register_script_message_handler(content, "paint");

  WebKitSettings* settings = webkit_settings_new();
  if (!trelvik::shell::has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content, "settings", settings,
                                           nullptr));
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(bare.view, bare.read_file ? kReadPageUri : kPageUri);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
