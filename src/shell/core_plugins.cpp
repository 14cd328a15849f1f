/*
 * Implements the shell's three built-in command plug-ins: event subscription and emission, the
 * application's description of itself, and window queries. Each handle looks at the command name
 * and returns false when the name is not its own, so another plug-in can take the call. When it
 * takes a call, it responds once, with JSON text through answer or an error through fail.
 * Arguments arrive as a string payload that arguments parses into a JSON object, and string_arg
 * reads required string keys from it. Page subscriptions go into the application's EventHub, keyed
 * by the label of the calling window.
 */
#include "shell/core_plugins.h"

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/call_dispatch.h"
#include "shell/context.h"
#include "shell/event_hub.h"
#include "shell/window.h"
#include "util/json_writer.h"

namespace trelvik::shell {

namespace {

using Json = nlohmann::json;

// A payload that is not a string is refused. An empty string counts as an empty object, so
// commands without arguments pass. Parsing with exceptions off gives a discarded value instead of
// throwing on malformed text. Valid JSON that is not an object, such as "[1]", gets the same
// error.
std::expected<Json, std::string> arguments(const lib::CommandCall& call) {
  const auto* text = std::get_if<std::string>(&call.payload);
  if (!text) return std::unexpected("command " + call.name + " expected a JSON object");
  if (text->empty()) return Json::object();
  Json args = Json::parse(*text, nullptr, false);
  if (args.is_discarded() || !args.is_object())
    return std::unexpected("command " + call.name + " expected a JSON object");
  return args;
}

// A missing key and a key of the wrong type produce differently worded errors, and both name the
// command.
std::expected<std::string, std::string> string_arg(const Json& args, const char* key,
                                                   const std::string& command) {
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected("command " + command + " missing required key " + key);
  if (!it->is_string()) return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command + "`: expected a string");
  return it->get<std::string>();
}

std::string dump(const Json& value) {
  // Compact output with non-ASCII kept as is; invalid UTF-8 is replaced with U+FFFD instead of
  // making dump throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void answer(lib::CommandCall& call, std::string json_text) {
  call.respond(lib::CommandReply::json(std::move(json_text)));
}

void fail(lib::CommandCall& call, std::string_view text) { call.respond(error_reply(text)); }

// Turns raw text into escaped JSON string text through the shared writer, so the app and window
// replies are JSON values and not bare text.
std::string json_text(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

// plugin:event|listen, unlisten, emit, emit_to
class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  // The name check comes first, so calls meant for other plug-ins return false before any parsing.
  // The event name is checked for every claimed command, including listen and unlisten.
  bool handle(App& app, lib::CommandCall&& call) override {
    if (call.name != "listen" && call.name != "unlisten" && call.name != "emit" &&
        call.name != "emit_to")
      return false;
    auto args = arguments(call);
    if (!args) {
      fail(call, args.error());
      return true;
    }
    auto event = string_arg(*args, "event", call.name);
    if (!event) {
      fail(call, event.error());
      return true;
    }
    if (!valid_event_name(*event)) {
      fail(call, "invalid event name: " + *event);
      return true;
    }
    if (call.name == "listen") return listen(app, call, *args, *event);
    if (call.name == "unlisten") return unlisten(app, call, *args, *event);
    // Without a "payload" key the event carries JSON null.
    const Json payload = args->value("payload", Json());
    std::expected<void, std::string> sent;
    if (call.name == "emit") {
      sent = app.emit(*event, dump(payload));
    } else {
      // Accepts either a plain label or an object with a "label" member; anything else ends in the
      // "missing a target window" error.
      auto target = target_label((*args)["target"]);
      if (!target) {
        fail(call, "command emit_to missing a target window");
        return true;
      }
      sent = app.emit_to(*target, *event, dump(payload));
    }
    // A successful emit replies with JSON null; a failed one passes on the error text from App.
    if (sent) answer(call, "null");
    else fail(call, sent.error());
    return true;
  }

 private:
  // The subscription is stored under the calling window's label, never a label taken from the
  // arguments. The page's handler number is echoed back as the reply.
  static bool listen(App& app, lib::CommandCall& call, const Json& args, const std::string& event) {
    auto handler = args.find("handler");
    if (handler == args.end() || !handler->is_number_integer()) {
      fail(call, "command listen missing required key handler");
      return true;
    }
    app.internals().events.page_listen(call.window_label, event, handler->get<std::int64_t>());
    answer(call, std::to_string(handler->get<std::int64_t>()));
    return true;
  }

  // Removes only this window's handler number for the event; an unknown number or event changes
  // nothing and still replies null.
  static bool unlisten(App& app, lib::CommandCall& call, const Json& args, const std::string& event) {
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_integer()) {
      fail(call, "command unlisten missing required key eventId");
      return true;
    }
    app.internals().events.page_unlisten(call.window_label, event, id->get<std::int64_t>());
    answer(call, "null");
    return true;
  }

  // A target is a window label, or an object holding one under "label".
  static std::optional<std::string> target_label(const Json& target) {
    // For example, "main" and {"label":"main"} both give "main", while {"label":3} gives nothing.
    if (target.is_string()) return target.get<std::string>();
    if (target.is_object() && target.contains("label") && target["label"].is_string())
      return target["label"].get<std::string>();
    return std::nullopt;
  }
};

// plugin:app|... : what the application knows about itself.
class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  // Parses no arguments. Every known name answers a constant or a value taken from the context,
  // and register_listener and remove_listener are acknowledged with null without recording
  // anything.
  bool handle(App& app, lib::CommandCall&& call) override {
    const Context& context = app.context();
    const std::string& c = call.name;
    if (c == "version") answer(call, json_text(context.package.version));
    else if (c == "name") answer(call, json_text(context.package.product_name));
    else if (c == "identifier") answer(call, json_text(context.identifier));
    else if (c == "shell_version") answer(call, json_text(shell_version()));
    else if (c == "bundle_type") answer(call, "null");  // not installed from a package bundle
    else if (c == "supports_multiple_windows") answer(call, "true");
    else if (c == "register_listener" || c == "remove_listener") answer(call, "null");
    else return false;
    return true;
  }

 private:
  // The shell is this program's own; its version is that of the web engine it runs on.
  static std::string shell_version() {
    // With WebKit major 2, minor 44 and micro 1 this gives "2.44.1", which the caller wraps as a
    // JSON string.
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }
};

// An object with integer width and height members, for example 1600 and 1200.
std::string size_json(int width, int height) {
  return json::Writer().begin_object().member("width", width).member("height", height).end_object().str();
}

std::string position_json(int x, int y) {
  return json::Writer().begin_object().member("x", x).member("y", y).end_object().str();
}

// plugin:window|... : toggling maximize and read-only queries. Changing commands have no
// grant and are refused before they reach this plug-in.
class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  // get_all_windows is answered first because it needs no window or arguments. For other commands
  // the target defaults to the caller's window, and a string "label" argument overrides it. An
  // unparsable payload is ignored here and the caller's window is used.
  bool handle(App& app, lib::CommandCall&& call) override {
    if (call.name == "get_all_windows") {
      auto w = json::Writer();
      w.begin_array();
      for (const auto& [label, window] : app.internals().windows) w.string(label);
      answer(call, std::move(w.end_array()).take());
      return true;
    }
    auto args = arguments(call);
    std::string label = call.window_label;
    if (args && args->contains("label") && (*args)["label"].is_string())
      label = (*args)["label"].get<std::string>();
    Window* window = app.window(label);
    if (!window) {
      // With no such window, names this plug-in does not serve return false so another plug-in may
      // claim them. Only its own names get the "window not found" error.
      if (!known(call.name)) return false;
      fail(call, "window not found");
      return true;
    }
    return query(app, *window, call);
  }

 private:
  // Mirrors the names query answers. It only decides whether a missing window yields an error or
  // lets the call fall through.
  static bool known(const std::string& c) {
    static const std::vector<std::string> names{
        "internal_toggle_maximize", "is_maximized", "is_minimized", "is_visible", "is_focused",
        "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_decorated",
        "is_enabled", "is_fullscreen", "is_always_on_top", "title", "scale_factor",
        "inner_size", "outer_size", "inner_position", "outer_position", "theme"};
    return std::ranges::find(names, c) != names.end();
  }

  static std::string boolean(bool v) { return v ? "true" : "false"; }

  // A window with no config entry counts as maximizable and minimizable.
  static bool query(App& app, Window& window, lib::CommandCall& call) {
    GtkWindow* gtk = window.gtk_window();
    const WindowConfig* config = app.context().window(window.label());
    const std::string& c = call.name;
    // GTK reports sizes and positions in logical units, so they are multiplied by the scale
    // factor. For example, 800x600 at scale 2 is reported as 1600x1200. A null title is answered
    // as an empty string.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk));
    if (c == "internal_toggle_maximize") {
      // Toggles only when the window is resizable and its config, if any, allows maximizing. The
      // reply is null either way.
      if (gtk_window_get_resizable(gtk) && (!config || config->maximizable)) window.toggle_maximize();
      answer(call, "null");
    } else if (c == "is_maximized") answer(call, boolean(window.is_maximized()));
    else if (c == "is_minimized") answer(call, boolean(window.is_minimized()));
    else if (c == "is_visible") answer(call, boolean(window.is_visible()));
    else if (c == "is_focused") answer(call, boolean(window.is_focused()));
    else if (c == "is_resizable") answer(call, boolean(gtk_window_get_resizable(gtk)));
    else if (c == "is_maximizable") answer(call, boolean(!config || config->maximizable));
    else if (c == "is_minimizable") answer(call, boolean(!config || config->minimizable));
    else if (c == "is_closable") answer(call, boolean(gtk_window_get_deletable(gtk)));
    else if (c == "is_decorated") answer(call, boolean(gtk_window_get_decorated(gtk)));
    else if (c == "is_enabled") answer(call, boolean(gtk_widget_get_sensitive(GTK_WIDGET(gtk))));
    else if (c == "is_fullscreen") answer(call, boolean(window_state(gtk) & GDK_WINDOW_STATE_FULLSCREEN));
    else if (c == "is_always_on_top") answer(call, boolean(window_state(gtk) & GDK_WINDOW_STATE_ABOVE));
    else if (c == "title") answer(call, json_text(gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : ""));
    else if (c == "scale_factor") answer(call, std::to_string(scale));
    else if (c == "inner_size" || c == "outer_size") {
      int w = 0, h = 0;
      // inner_size and outer_size both read gtk_window_get_size, so they report the same numbers.
      gtk_window_get_size(gtk, &w, &h);
      answer(call, size_json(w * scale, h * scale));
    } else if (c == "inner_position" || c == "outer_position") {
      int x = 0, y = 0;
      // inner_position and outer_position both read gtk_window_get_position and report the same
      // point.
      gtk_window_get_position(gtk, &x, &y);
      answer(call, position_json(x * scale, y * scale));
    } else if (c == "theme") {
      gboolean dark = FALSE;
      // Reads the process-wide prefer-dark setting from the default GtkSettings, not anything
      // specific to this window.
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      answer(call, json_text(dark ? "dark" : "light"));
    } else {
      return false;
    }
    return true;
  }

  // A window not yet realized has no GdkWindow; its empty state makes is_fullscreen and
  // is_always_on_top answer false.
  static GdkWindowState window_state(GtkWindow* gtk) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  }
};

}  // namespace

// Each call returns a new instance owned by the caller.
PluginPtr make_event_plugin() { return std::make_unique<EventPlugin>(); }
PluginPtr make_app_plugin() { return std::make_unique<AppPlugin>(); }
PluginPtr make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace trelvik::shell
