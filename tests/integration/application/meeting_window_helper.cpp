// A stand-in for a video-call application, driven line by line on standard input:
//   (start)       maps a window titled "Reunión" and prints "ready <window id in hex>"
//   play <file>   plays the file with paplay from a child process, prints "playing <pid>"
//   close         destroys the window, prints "closed"
//   quit / EOF    stops its players and exits
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

void set_utf8(Display* display, Window window, const char* property, const std::string& text) {
  XChangeProperty(display, window, XInternAtom(display, property, False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
}

Window map_meeting_window(Display* display) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100,
                                            0, 0, 0);
  set_utf8(display, window, "_NET_WM_NAME", "Reunión");
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

pid_t play(const std::string& file) {
  const pid_t child = fork();
  if (child == 0) {
    execlp("paplay", "paplay", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::cout << "error no display" << std::endl;
    return 1;
  }
  Window window = map_meeting_window(display);
  std::printf("ready %lx\n", window);
  std::fflush(stdout);

  std::vector<pid_t> players;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("play ", 0) == 0) {
      players.push_back(play(line.substr(5)));
      std::printf("playing %d\n", players.back());
    } else if (line == "close") {
      XDestroyWindow(display, window);
      XSync(display, False);
      std::printf("closed\n");
    } else if (line == "quit") {
      break;
    }
    std::fflush(stdout);
  }
  for (pid_t player : players) kill(player, SIGTERM);
  for (pid_t player : players) waitpid(player, nullptr, 0);
  XCloseDisplay(display);
  return 0;
}
