/*
 * Starts Xvfb as a child process that picks a free display itself and writes the number to
 * descriptor 3, which is the write end of a pipe. start() blocks until that number arrives, or at
 * most ten seconds, and then stores it as ":N". The destructor sends SIGTERM to the child and
 * reaps it, so the server process ends with the object, including when start() gives up after the
 * fork.
 */
#include "integration/application/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace trelvik::testing {
namespace {

// Reads what Xvfb writes on -displayfd: the display number and a newline, once it listens.
std::string read_display_number(int fd, int timeout_ms) {
  std::string number;
  // Reads one byte at a time up to the newline. A poll timeout, end of file (Xvfb exiting before
  // it listens) or a read error returns an empty string, which start() treats as failure.
  while (number.empty() || number.back() != '\n') {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return {};
    char c = 0;
    if (read(fd, &c, 1) != 1) return {};
    number.push_back(c);
  }
  number.pop_back();
  return number;
}

}  // namespace

std::expected<std::unique_ptr<XvfbServer>, std::string> XvfbServer::start() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork failed"));
  if (pid == 0) {
    dup2(pipe_fds[1], 3);  // dup2 clears close-on-exec on the copy
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  // The pid is stored before the wait, so the early return below still stops and reaps Xvfb
  // through the destructor.
  std::unique_ptr<XvfbServer> server(new XvfbServer());
  server->pid_ = pid;
  const std::string number = read_display_number(pipe_fds[0], 10000);
  close(pipe_fds[0]);
  if (number.empty()) return std::unexpected(std::string("Xvfb did not start"));
  server->display_ = ":" + number;
  return server;
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace trelvik::testing
