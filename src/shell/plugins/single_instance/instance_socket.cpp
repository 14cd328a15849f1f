/*
 * Keeps a program to one running instance per user. An exclusive flock on a file in a private
 * folder decides which process is the holder. The holder binds a Unix-domain socket beside the
 * lock, and its listener thread reads hand-overs: a marker, then an encoded hand-over. It answers
 * each with one byte once the handler calls back. A later start connects, sends its hand-over and
 * waits for that byte. claim_single_instance alternates between taking the lock and handing over
 * until one of them succeeds or the patience runs out. The listener thread and the rest of the
 * program share only the refusing_ and quitting_ flags.
 */
#include "shell/plugins/single_instance/instance_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/failure_causes.h"
#include "util/private_folder.h"
#include "util/unique_fd.h"
#include "util/user_folders.h"

namespace trelvik::shell::plugins {
namespace {

// Marks the connection as one of ours before the hand-over text itself.
constexpr std::string_view kMarker = "trelvik-hand-over/1\n";
// The cap on what take reads from one connection: 1,048,576 bytes.
constexpr std::size_t kMaxHandOver = 1 << 20;
// Single-byte answers to the sender: kHandled once the handler has called back, kQuitting when the
// instance is ending.
constexpr char kHandled = 1;
constexpr char kQuitting = 2;

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string system_error(const std::string& step) {
  return "No pudimos comprobar si la aplicación ya está abierta (" + step + "): " +
         std::string(util::reported_system_error_cause(errno));
}

using Fd = util::UniqueFd;

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path plus its terminating NUL must fit in sun_path, so a path exactly as long as sun_path
  // is refused.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_us(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // SO_PEERCRED gives the credentials of the process at the other end of the socket; if that query
  // fails, the peer counts as not us.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == ::getuid();
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer give an error instead of raising SIGPIPE. Partial sends are
    // resumed from where they stopped.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void set_timeout(int fd, int option, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  // Splits the wait into seconds and microseconds, e.g. 2500 ms becomes 2 s and 500000 µs.
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

std::filesystem::path socket_path_in(const std::filesystem::path& folder) {
  return folder / "instance.sock";
}

}  // namespace

std::expected<std::filesystem::path, std::string> instance_folder(const std::string& identifier) {
  std::filesystem::path folder;
  // An empty XDG_RUNTIME_DIR counts as unset.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    folder = std::filesystem::path(runtime) / identifier;
  } else if (auto cache = util::cache_home()) {
    // Inside the user's own home: a name in the shared temporary folder could be taken first by
    // another user, and every start would then fail.
    if (auto parent = util::make_private_folder(*cache / identifier); !parent)
      return std::unexpected(parent.error());
    folder = *cache / identifier / "instance";
  } else {
    return std::unexpected(std::string("No encontramos la carpeta personal del usuario."));
  }
  if (auto made = util::make_private_folder(folder); !made) return std::unexpected(made.error());
  return folder;
}

std::expected<std::unique_ptr<InstanceServer>, std::string> InstanceServer::try_acquire(
    const std::filesystem::path& folder) {
  auto lock_path = folder / "instance.lock";
  // O_NOFOLLOW refuses a symbolic link at the lock path.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(system_error("bloqueo"));
  // With LOCK_NB, a lock held by another process fails at once with EWOULDBLOCK, answered as a
  // null server; any other failure is an error.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<InstanceServer>();
    return std::unexpected(system_error("bloqueo"));
  }
  // Holding the lock, any socket file here is a dead instance's.
  auto path = socket_path_in(folder);
  auto address = socket_address(path);
  if (!address) return std::unexpected("La ruta del socket es demasiado larga: " + path.string());
  ::unlink(path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return std::unexpected(system_error("socket"));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return std::unexpected(system_error("socket"));
  ::chmod(path.c_str(), 0600);
  // The backlog of 8 bounds how many starts can wait to be accepted while take is busy with one
  // connection.
  if (::listen(listener.get(), 8) != 0) return std::unexpected(system_error("socket"));
  // From here on the server owns both descriptors; release closes them.
  return std::unique_ptr<InstanceServer>(
      new InstanceServer(lock.release(), listener.release(), std::move(path)));
}

InstanceServer::InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceServer::~InstanceServer() { release(); }

void InstanceServer::serve(HandOverHandler handler) {
  // Runs at most once, and only while the socket is still open. handler_ is set before the thread
  // starts, so the thread sees it.
  if (listener_.joinable() || listen_fd_ < 0) return;
  if (::pipe2(wake_fd_, O_CLOEXEC) != 0) return;
  handler_ = std::move(handler);
  listener_ = std::thread([this] { listen_loop(); });
}

// Wakes the listener through the pipe and joins it before closing any descriptor the thread polls.
// Every descriptor is set to -1 after closing, so a second call, such as the one from the
// destructor, does nothing more.
void InstanceServer::release() {
  if (listener_.joinable()) {
    char stop = 0;
    (void)!::write(wake_fd_[1], &stop, 1);
    listener_.join();
  }
  for (int& fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  // Once quitting, the descriptor is left open on purpose: the flock goes with the process.
  if (lock_fd_ >= 0 && !quitting_) {
    ::close(lock_fd_);  // frees the flock
    lock_fd_ = -1;
  }
}

void InstanceServer::listen_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    // Waits without a time-out. Any poll error other than EINTR ends the thread.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe, even an error, stops listening.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Connections are taken one at a time on this thread, so a slow sender holds up the next for
      // up to the read time-out.
      if (connection >= 0) take(connection);
    }
  }
}

// Reads one hand-over. A bad or slow sender costs at most the read time-out; a sender of
// another user is dropped unread.
void InstanceServer::take(int raw_connection) {
  Fd connection(raw_connection);
  // Returning closes the connection unanswered; the sender sees the end of the stream and counts
  // it as no instance.
  if (refusing_ || !peer_is_us(connection.get())) return;
  set_timeout(connection.get(), SO_RCVTIMEO, std::chrono::seconds(5));
  std::string received;
  char buffer[4096];
  // Reads until a NUL byte shows up in the latest chunk or the cap is reached. A close or time-out
  // drops the connection. Only the new chunk is searched, so earlier bytes are not scanned again.
  while (received.size() < kMaxHandOver) {
    ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    received.append(buffer, static_cast<std::size_t>(n));
    if (received.find('\0', received.size() - static_cast<std::size_t>(n)) != std::string::npos) break;
  }
  auto end = received.find('\0');
  // Without a NUL byte or the marker at the front, the connection is dropped unanswered.
  if (end == std::string::npos || !std::string_view(received).starts_with(kMarker)) return;
  // Checked after reading, so the ending instance still answers and the sender can go back to
  // waiting for the lock.
  if (quitting_) {
    send_all(connection.get(), std::string_view(&kQuitting, 1));
    return;
  }
  auto hand_over = decode_hand_over(std::string_view(received).substr(kMarker.size(), end - kMarker.size()));
  // The callback holds the connection through a shared pointer, so it stays open until the
  // callback runs or is destroyed; until then the sender keeps waiting.
  auto shared = std::make_shared<Fd>(std::move(connection));
  handler_(std::move(hand_over), [shared] { send_all(shared->get(), std::string_view(&kHandled, 1)); });
}

std::expected<HandOverResult, std::string> hand_over_to_running(
    const std::filesystem::path& folder, const std::string& text, std::chrono::milliseconds wait) {
  auto address = socket_address(socket_path_in(folder));
  if (!address) return std::unexpected(std::string("La ruta del socket es demasiado larga."));
  Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.get() < 0) return std::unexpected(system_error("socket"));
  // No socket file, or no listener on it, means no instance has started listening yet.
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return HandOverResult::NoInstance;
  // Our arguments go only to a process of our own user.
  if (!peer_is_us(connection.get()))
    return std::unexpected(std::string("El socket de la aplicación abierta no es de este usuario."));
  if (!send_all(connection.get(), kMarker) || !send_all(connection.get(), text))
    return HandOverResult::NoInstance;
  // The reply wait is bounded by the socket's receive time-out: a time-out shows up as EAGAIN or
  // EWOULDBLOCK.
  set_timeout(connection.get(), SO_RCVTIMEO, wait);
  char answer = 0;
  while (true) {
    ssize_t n = ::recv(connection.get(), &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1 && answer == kHandled) return HandOverResult::Handled;
    if (n == 1 && answer == kQuitting) return HandOverResult::Quitting;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return std::unexpected(std::string(kInstanceDoesNotAnswer));
    // A closed connection, a failed read or an unknown byte all count as no instance, which the
    // caller retries.
    return HandOverResult::NoInstance;
  }
}

}  // namespace trelvik::shell::plugins

namespace trelvik::shell::plugins {

std::expected<InstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& folder, const HandOver& hand_over,
    std::chrono::milliseconds patience) {
  // The deadline and the encoded text are computed once for the whole retry loop.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const std::string text = encode_hand_over(hand_over);
  while (true) {
    auto server = InstanceServer::try_acquire(folder);
    if (!server) return std::unexpected(server.error());
    if (*server) return InstanceClaim{std::move(*server), false};
    auto sent = hand_over_to_running(folder, text);
    if (!sent) return std::unexpected(sent.error());
    if (*sent == HandOverResult::Handled) return InstanceClaim{nullptr, true};
    // NoInstance and Quitting lead here. With 2000 ms of patience and fast failures, that is about
    // 40 tries, each after a 50 ms pause.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::string(kInstanceDoesNotAnswer));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace trelvik::shell::plugins
