// A stand-in process for the single-instance tests: claims the instance in its runtime folder
// ($XDG_RUNTIME_DIR/com.trelvik.desktop). As the running instance it prints "ready", appends every
// hand-over to TRELVIK_TEST_RECEIVED (one line: cwd, then each argument, joined by tabs) and
// runs until killed. A later process exits 0 once its hand-over was handled, 3 when it would
// go on as an ordinary instance, 4 on errors.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
  auto claim = claim_single_instance(*folder, mine);
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().c_str());
    return 4;
  }
  if (claim->handed_over) return 0;
  if (!claim->server) return 3;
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
  return 0;  // the server's destructor frees the lock and removes the socket
}
