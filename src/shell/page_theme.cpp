#include "shell/page_theme.h"

#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace trelvik::shell {

namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// The chosen row of a select's list (a tree view in a pop-up) in the page's brand colour rather
// than the system's blue, in both variants.
constexpr const char* kChosenRowCss =
    "treeview.view:selected, treeview.view:selected:focus {"
    " background-color: rgb(146, 47, 177); color: #ffffff; }";

void use_page_chosen_row() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  GtkCssProvider* css = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(css, kChosenRowCss, -1, nullptr))
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Whether GTK should prefer its dark variant for the page's choice (a JSON text); nothing for a
// choice it does not know.
std::optional<bool> prefers_dark(std::string_view choice_json, bool system_prefers_dark) {
  const auto choice = nlohmann::json::parse(choice_json, nullptr, false);
  if (!choice.is_string()) return std::nullopt;
  const auto& text = choice.get_ref<const std::string&>();
  if (text == "dark") return true;
  if (text == "light") return false;
  if (text == "system") return system_prefers_dark;
  return std::nullopt;
}

}  // namespace

void follow_page_theme(const App& app) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  use_page_chosen_row();
  gboolean system_dark = FALSE;
  g_object_get(settings, kPreferDark, &system_dark, nullptr);
  app.listen(std::string(kPageThemeEvent), [system_dark](std::string_view payload) {
    const auto dark = prefers_dark(payload, system_dark);
    GtkSettings* current = gtk_settings_get_default();
    if (dark && current) g_object_set(current, kPreferDark, *dark ? TRUE : FALSE, nullptr);
  });
}

}  // namespace trelvik::shell
