#include "shell/web_context.h"

#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/asset_protocol.h"
#include "shell/bridge_script.h"
#include "shell/file_handover.h"
#include "shell/ipc_protocol.h"
#include "shell/scheme_response.h"
#include "shell/window.h"

namespace trelvik::shell {

namespace {

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  Window* main = app.window("main");
  return main ? main->web_view() : nullptr;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& app = *static_cast<App*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app.context().package.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(app.context().package.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major),
                                      static_cast<guint64>(minor), static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

WebKitWebsiteDataManager* make_data_manager(const WebContextOptions& options) {
  if (!options.data_dir) return webkit_website_data_manager_new_ephemeral();
  const std::string data = options.data_dir->string();
  const std::string cache = options.cache_dir ? options.cache_dir->string() : data;
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
                                                  "base-data-directory", data.c_str(),
                                                  "base-cache-directory", cache.c_str(), nullptr));
}

// Bench builds of the shell learn when the page first painted something a person reads: its
// first heading (a splash has none; the sign-in screen's headline counts). The report goes
// through the bridge and the shell writes one line on standard error.
constexpr const char* kFirstPaintScript = R"js(
window.addEventListener("load", () => {
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() =>
    window.__TRELVIK_SHELL__.invoke("plugin:event|emit",
      { event: "trelvik://first-paint", payload: Date.now() }).catch(() => {})));
  const heading = () => document.querySelector("#root h1");
  if (heading()) return painted();
  const watch = new MutationObserver(() => {
    if (!heading()) return;
    watch.disconnect();
    painted();
  });
  watch.observe(document.getElementById("root") ?? document.body, { childList: true, subtree: true });
});
)js";

}  // namespace

WebKitWebContext* make_web_context(App& app, const WebContextOptions& options) {
  WebKitWebsiteDataManager* data = make_data_manager(options);
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  if (auto folder = page_extension_folder()) use_page_extension(context, *folder);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Not registered as local: a local page's module scripts and fetches of its own origin fail
  // in this WebKit, leaving a blank window. The application's files are display-isolated
  // instead: only a page of the application's own scheme may load or read them. ipc: cannot
  // be (the application's page, of another scheme, calls it); its handler judges each
  // request's Origin and grants CORS to the application's origin alone.
  for (std::string_view scheme : {kAppScheme, kIpcScheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_security_manager_register_uri_scheme_as_display_isolated(security,
                                                                  std::string(kAppScheme).c_str());
  register_asset_protocol(context, app.context().assets, app.context().csp);
  register_ipc_protocol(context, app);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), &app);
  }
  return context;
}

WebKitUserContentManager* make_content_manager(bool report_first_paint) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge(bridge_script());
  // The bridge goes only into the application's own page, never into a page from elsewhere.
  const std::string app_pages = std::string(kAppOrigin) + "/*";
  const gchar* const allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (report_first_paint) {
    WebKitUserScript* paint = webkit_user_script_new(
        kFirstPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, paint);
    webkit_user_script_unref(paint);
  }
  return content;
}

}  // namespace trelvik::shell
