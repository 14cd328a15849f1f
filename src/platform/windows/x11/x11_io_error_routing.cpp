/*
 * Shares Xlib's single process-wide I/O error handler among displays. Adopted displays get a
 * handler that returns 0, and every other display is passed to the handler that was installed
 * before. Adoptions are kept in a multiset under one mutex, so adopting the same address twice
 * takes two releases.
 */
#include "platform/windows/x11/x11_io_error_routing.h"

#include <mutex>
#include <set>

namespace trelvik::platform::windows {
namespace {

std::mutex routing_mutex;
std::multiset<Display*> adopted;
XIOErrorHandler previous_handler = nullptr;

int route_io_error(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(routing_mutex);
    if (adopted.contains(display)) return 0;
    previous = previous_handler;
  }
  return previous != nullptr ? previous(display) : 0;
}

}  // namespace

void adopt_io_errors(Display* display) {
  std::lock_guard lock(routing_mutex);
  adopted.insert(display);
  // Installed again with every display: a toolkit that set its own since then is chained.
  const XIOErrorHandler replaced = XSetIOErrorHandler(route_io_error);
  if (replaced != route_io_error) previous_handler = replaced;
}

void release_io_errors(Display* display) {
  std::lock_guard lock(routing_mutex);
  if (auto found = adopted.find(display); found != adopted.end()) adopted.erase(found);
}

}  // namespace trelvik::platform::windows
