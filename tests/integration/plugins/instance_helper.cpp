// A stand-in process for the single-instance tests: claims the instance in its runtime folder
// ($XDG_RUNTIME_DIR/com.trelvik.desktop). As the running instance it prints "ready", appends every
// hand-over to TRELVIK_TEST_RECEIVED (one line: cwd, then each argument, joined by tabs) and
// runs until killed. A later process exits 0 once its hand-over was handled, 4 on errors (among
// them a running instance that does not answer within 3 s).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "shell/plugins/single_instance/instance_socket.h"

using namespace trelvik::shell::plugins;

int main(int argc, char** argv) {
  // SIGTERM ends the helper cleanly; blocked before any thread starts so every thread
  // inherits the mask and only sigwait below receives it.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  HandOver mine{working_directory_text(), std::vector<std::string>(argv, argv + argc)};
  auto folder = instance_folder("com.trelvik.desktop");
  if (!folder) {
    std::fprintf(stderr, "%s\n", folder.error().c_str());
    return 4;
  }
  auto claim = claim_single_instance(*folder, mine, std::chrono::seconds(3));
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().c_str());
    return 4;
  }
  if (claim->handed_over) return 0;
  const std::string received = std::getenv("TRELVIK_TEST_RECEIVED");
  claim->server->serve([received](HandOver hand_over, std::move_only_function<void()> handled) {
    {
      std::ofstream out(received, std::ios::app);
      out << hand_over.cwd;
      for (const auto& a : hand_over.argv) out << '\t' << a;
      out << '\n';
    }
    handled();
  });
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  // With TRELVIK_TEST_QUIT_MS the end takes that long, as a program's quit does: the instance
  // says it is quitting and keeps its lock until the process has ended.
  if (const char* quit_ms = std::getenv("TRELVIK_TEST_QUIT_MS")) {
    claim->server->quitting();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(quit_ms)));
  }
  return 0;  // the server's destructor removes the socket (and frees the lock unless quitting)
}
