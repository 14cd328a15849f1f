#pragma once

#include <sys/types.h>

namespace trelvik::util {

// Starts the program `path` as posix_spawn would (`argv` and `envp` end with a null pointer),
// but under the session's umask (session_umask.h) instead of the program's private one: what
// the started program makes is the user's as usual. Answers 0 with the child's id in `pid`, or
// the errno of the failed start (the program could not be executed, or no process made).
int spawn_in_session(pid_t* pid, const char* path, char* const argv[], char* const envp[]);

}  // namespace trelvik::util
