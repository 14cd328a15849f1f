#pragma once

#include <string>
#include <string_view>

#include "lib/command_call.h"

namespace trelvik::shell {

class App;

// Routes one page call: a plug-in command (`plugin:NAME|COMMAND`) goes through the capability
// check to its plug-in, any other name to the program's command handler. Unknown names are
// answered "Command {} not found"; refused plug-in commands with the refusal text; a page
// from another origin reaches no command at all.
// `from_app_origin` says whether the calling page is one of the application's own.
void dispatch_call(App& app, lib::CommandCall call, bool from_app_origin);

// The rejection for a call as the page receives it: the text as a JSON string.
lib::CommandReply error_reply(std::string_view text);

std::string not_found_text(std::string_view command);

// The rejection of a program command sent by a page that is not the application's own.
std::string foreign_page_text(std::string_view command);

}  // namespace trelvik::shell
