/*
 * Checks within one time limit that an X server answers, without Xlib. It parses the display name
 * with xcb, opens the socket that the name selects, sends the opening bytes of the connection
 * handshake and waits for the socket to become readable. The deadline is fixed once at the start,
 * so name lookup, connecting and the wait all share it. The reply is never read or checked:
 * incoming data and a closed connection both count as an answer.
 */
#include "platform/windows/x11/x11_server_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace trelvik::platform::windows {
namespace {

using Clock = std::chrono::steady_clock;
// The TCP port is this base plus the display number, so display 1 uses port 6001.
constexpr int kTcpPortBase = 6000;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  // A negative descriptor from a failed socket() is never closed.
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0, so a deadline that has already passed makes poll return at once; a negative
  // timeout would make it wait without limit.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits for `events` on `fd` until the deadline; true when they came.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd ready{fd, events, 0};
    const int n = ::poll(&ready, 1, milliseconds_left(deadline));
    // An interrupted poll is retried with only the time that is left.
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// A non-blocking connect that gives up at the deadline; null when it did not connect.
std::unique_ptr<Socket> connect_until(int family, const sockaddr* address,
                                                     socklen_t length, Clock::time_point deadline) {
  auto socket = std::make_unique<Socket>(
      ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket->get() < 0) return nullptr;
  if (::connect(socket->get(), address, length) == 0) return socket;
  // Writability only means the connect has finished; SO_ERROR tells whether it succeeded.
  if (errno != EINPROGRESS || !wait_for(socket->get(), POLLOUT, deadline)) return nullptr;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket->get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
    return nullptr;
  return socket;
}

std::unique_ptr<Socket> connect_unix(const std::string& path, bool abstract,
                                                    Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
  // Rejects a path that does not fit with its leading zero byte (abstract) or its terminating zero
  // (file).
  if (path.size() + offset >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // An abstract address counts the leading zero and the name, with no terminator; a file path
  // counts its terminating zero. For "/tmp/.X11-unix/X0" (17 characters) both come to the offset
  // of sun_path plus 18.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                             (abstract ? 0 : 1));
  return connect_until(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

std::unique_ptr<Socket> connect_tcp(const std::string& host, int port,
                                                   Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
    return nullptr;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  // Tries each address getaddrinfo returns in turn, all sharing the one deadline.
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
    if (auto socket = connect_until(a->ai_family, a->ai_addr, a->ai_addrlen, deadline)) return socket;
  return nullptr;
}

// The server's socket the way Xlib finds it: a local display on the abstract socket, then on
// the file; a host name over TCP.
std::unique_ptr<Socket> connect_server(const std::string& host, int display,
                                                      Clock::time_point deadline) {
  // An empty host or "unix" means a local display, and a host that starts with '/' is taken as a
  // socket path.
  if (!host.empty() && host != "unix") {
    if (host.front() == '/') return connect_unix(host, false, deadline);
    return connect_tcp(host, kTcpPortBase + display, deadline);
  }
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
  if (auto socket = connect_unix(path, true, deadline)) return socket;
  return connect_unix(path, false, deadline);
}

}  // namespace

std::expected<void, std::string> probe_x_server(const std::string& display_name,
                                                std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char* host = nullptr;
  int display = 0;
  if (xcb_parse_display(display_name.c_str(), &host, &display, nullptr) == 0)
    return std::unexpected(std::string("the X display name is not valid"));
  const std::string host_name = host;
  // xcb allocates the host string; it is copied and freed before any return that could skip the
  // free.
  std::free(host);

  auto socket = connect_server(host_name, display, deadline);
  if (!socket) return std::unexpected(std::string("no X display could be opened"));
  // The opening of the handshake: little-endian, protocol 11.0, no credentials.
  constexpr std::array<unsigned char, 12> kSetupRequest = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // MSG_NOSIGNAL stops a peer that has closed from raising SIGPIPE. A short send is treated as no
  // answer.
  if (::send(socket->get(), kSetupRequest.data(), kSetupRequest.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kSetupRequest.size()))
    return std::unexpected(std::string("the X server did not answer"));
  if (!wait_for(socket->get(), POLLIN, deadline))
    return std::unexpected(std::string("the X server did not answer in time"));
  return {};
}

}  // namespace trelvik::platform::windows
