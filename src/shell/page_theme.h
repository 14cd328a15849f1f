#pragma once

#include <string_view>

namespace trelvik::shell {

class App;

// The event by which the page tells the theme the user chose: "light", "dark" or "system".
inline constexpr std::string_view kPageThemeEvent = "trelvik://theme";

// GTK draws some of the page's controls itself (a select's list, context menus) in its own
// theme: from here on they follow the page's choice, and "system" gives back the preference GTK
// had before the page said anything; their chosen row takes the page's brand colour. Main
// thread, after GTK is initialised.
void follow_page_theme(const App& app);

}  // namespace trelvik::shell
