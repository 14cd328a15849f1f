#pragma once

#include <expected>
#include <string>
#include <vector>

namespace trelvik::shell {
class App;
}

namespace trelvik::shell::plugins {

// The set-up step: registers the deep-link plug-in's schemes for the running executable. It never
// fails: what cannot be registered is reported on standard error.
std::expected<void, std::string> register_url_schemes(App& app);

// The single-instance callback: a later start's command line goes through the deep-link rule,
// then window "main" gets one focus request (a hidden or minimized window stays so). `cwd` is
// not used.
void focus_existing_instance(App& app, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace trelvik::shell::plugins
