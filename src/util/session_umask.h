#pragma once

#include <sys/types.h>

namespace trelvik::util {

// The program keeps its own data private by working under umask 077, which its threads and the
// web view's processes inherit. What it makes for the user elsewhere, and the programs it starts
// for the user, follow the desktop session's umask instead: the one the process was started with.

// Records the session's umask and sets the private one. Called once at start, before any thread
// starts.
void use_private_umask();

// The session's umask: the one recorded at start, else (a program that never switched) the
// process's own.
mode_t session_umask();

// Modes of what is made for the user under the session's umask.
mode_t session_file_mode();    // a new file: 0666 less the umask's bits
mode_t session_folder_mode();  // a new folder: 0777 less them

}  // namespace trelvik::util
