#include "util/session_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "util/session_umask.h"
#include "util/unique_fd.h"

namespace trelvik::util {

int spawn_in_session(pid_t* pid, const char* path, char* const argv[], char* const envp[]) {
  const mode_t mask = session_umask();  // read before the fork: the child only calls what is safe
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  UniqueFd report(ends[0]), report_in_child(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) {
    // Between fork and exec of a threaded program: async-signal-safe calls only. The pipe closes
    // on a successful exec; a failed one writes its errno into it.
    ::umask(mask);
    ::execve(path, argv, envp);
    const int error = errno;
    (void)!::write(report_in_child.get(), &error, sizeof error);
    ::_exit(127);
  }
  ::close(report_in_child.release());
  int error = 0;
  ssize_t n = 0;
  do n = ::read(report.get(), &error, sizeof error);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(child, nullptr, 0);
    return error;
  }
  *pid = child;
  return 0;
}

}  // namespace trelvik::util
