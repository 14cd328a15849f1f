#pragma once

#include <X11/Xlib.h>

namespace trelvik::platform::windows {

// Xlib reports a broken connection to one process-wide handler whose default prints a line and
// ends the process; GTK installs one like it for its own display. While a display is adopted
// here, its broken connection only makes its calls fail (its own exit handler notes the loss);
// every other display still goes to the handler that was installed before ours.
void adopt_io_errors(Display* display);
// Once the display is closed (a closed display's address may come back for the next one).
void release_io_errors(Display* display);

}  // namespace trelvik::platform::windows
