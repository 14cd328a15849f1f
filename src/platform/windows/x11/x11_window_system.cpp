#include "platform/windows/x11/x11_window_system.h"
// Before Xlib's internals, whose min and max macros break the standard headers these include.
#include "platform/windows/x11/x11_io_error_routing.h"
#include "platform/windows/x11/x11_round_trip_watchdog.h"
#include "platform/windows/x11/x11_server_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace trelvik::platform::windows {
namespace {

// The longest the server may take to answer the opening of a connection or any one request;
// the sound server's layer waits as long.
constexpr std::chrono::milliseconds kServerWait{2000};

struct DisplayCloser {
  void operator()(Display* display) const {
    XCloseDisplay(display);
    release_io_errors(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

// Errors on our own connection (a window that closed while we asked about it) are expected; the
// per-connection hook marks them handled so the process-wide handler, which by default prints
// and exits, never sees them. Every query reports its own failure through its return value.
int absorb_error(Display*, xError*, XExtCodes*, int* result) {
  *result = 0;
  return 1;
}

// A broken connection (a server gone, or one the watchdog cut off) must not end the program: the
// process-wide handler leaves our displays to this exit handler, whose return makes Xlib give up
// on this display only, and the enumeration reports the loss.
void survive_io_error(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

// `lost` must outlive the connection; it turns true when the connection breaks.
DisplayPtr open_display(const std::optional<std::string>& name, bool& lost) {
  DisplayPtr display(XOpenDisplay(name ? name->c_str() : nullptr));
  if (!display) return display;
  adopt_io_errors(display.get());
  XSetIOErrorExitHandler(display.get(), survive_io_error, &lost);
  if (XExtCodes* codes = XAddExtension(display.get()); codes != nullptr)
    XESetError(display.get(), codes->extension, absorb_error);
  return display;
}

enum AtomIndex { kNetClientList, kNetSupportingWmCheck, kNetWmName, kNetWmPid, kUtf8String,
                 kCompoundText, kWmState, kAtomCount };

struct Atoms {
  std::array<Atom, kAtomCount> atom{};
  Atom operator[](AtomIndex index) const { return atom[index]; }
};

// An open display and the watchdog that bounds its round trips.
struct Connection {
  Display* display;
  RoundTripWatchdog& watchdog;

  // Every Xlib call below that waits for a reply goes through here first.
  Display* for_round_trip() const {
    watchdog.round_trip_starts();
    return display;
  }
};

std::optional<Atoms> intern_atoms(const Connection& x) {
  std::array<char*, kAtomCount> names = {
      const_cast<char*>("_NET_CLIENT_LIST"), const_cast<char*>("_NET_SUPPORTING_WM_CHECK"),
      const_cast<char*>("_NET_WM_NAME"),     const_cast<char*>("_NET_WM_PID"),
      const_cast<char*>("UTF8_STRING"),      const_cast<char*>("COMPOUND_TEXT"),
      const_cast<char*>("WM_STATE")};
  Atoms atoms;
  if (XInternAtoms(x.for_round_trip(), names.data(), kAtomCount, False, atoms.atom.data()) == 0)
    return std::nullopt;
  return atoms;
}

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  XData data;
};

// Reads a whole property; nullopt when the window is gone or the property is not set.
std::optional<Property> read_property(const Connection& x, Window window, Atom name,
                                      Atom wanted_type) {
  Property property;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units; 4 MiB is far beyond any title or window list.
  const int status = XGetWindowProperty(x.for_round_trip(), window, name, 0, 1L << 20, False, wanted_type,
                                        &property.type, &property.format, &property.items,
                                        &bytes_after, &data);
  property.data.reset(data);
  if (status != Success || property.type == None) return std::nullopt;
  if (wanted_type != AnyPropertyType && property.type != wanted_type) return std::nullopt;
  return property;
}

// Xlib hands format-32 items out as longs whatever the width of long.
std::vector<unsigned long> items_32(const Property& property) {
  std::vector<unsigned long> values;
  if (property.format != 32 || !property.data) return values;
  const auto* longs = reinterpret_cast<const unsigned long*>(property.data.get());
  values.assign(longs, longs + property.items);
  return values;
}

std::optional<Window> single_window(const Connection& x, Window window, Atom name) {
  auto property = read_property(x, window, name, XA_WINDOW);
  if (!property) return std::nullopt;
  auto values = items_32(*property);
  if (values.empty()) return std::nullopt;
  return static_cast<Window>(values.front());
}

// An EWMH window manager names a check window on the root that names itself; a stale property
// left by a window manager that has gone points nowhere or elsewhere.
bool window_manager_runs(const Connection& x, Window root, const Atoms& atoms) {
  auto check = single_window(x, root, atoms[kNetSupportingWmCheck]);
  if (!check) return false;
  auto self = single_window(x, *check, atoms[kNetSupportingWmCheck]);
  return self && *self == *check;
}

std::optional<std::vector<Window>> client_list(const Connection& x, Window root,
                                               const Atoms& atoms) {
  if (!window_manager_runs(x, root, atoms)) return std::nullopt;
  auto property = read_property(x, root, atoms[kNetClientList], XA_WINDOW);
  if (!property) return std::nullopt;
  std::vector<Window> windows;
  for (unsigned long value : items_32(*property)) windows.push_back(static_cast<Window>(value));
  return windows;
}

std::optional<std::vector<Window>> root_children(const Connection& x, Window root) {
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x.for_round_trip(), root, &root_return, &parent, &children, &count) == 0)
    return std::nullopt;
  std::unique_ptr<Window, XFreeDeleter> owned(children);
  return std::vector<Window>(children, children + count);
}

std::string latin1_to_utf8(const unsigned char* text, unsigned long length) {
  std::string out;
  out.reserve(length);
  for (unsigned long i = 0; i < length; ++i) {
    const unsigned char c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> compound_text_to_utf8(Display* display, const Property& property) {
  XTextProperty text{property.data.get(), property.type, property.format, property.items};
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &text, &list, &count) < Success || list == nullptr)
    return std::nullopt;
  std::string joined;
  for (int i = 0; i < count; ++i) joined += list[i];
  XFreeStringList(list);
  return joined;
}

class X11Queries : public WindowQueries {
 public:
  // `managed`: the windows come from a window manager's client list.
  X11Queries(const Connection& x, const Atoms& atoms, bool managed)
      : x_(x), atoms_(atoms), managed_(managed) {}

  bool is_visible(WindowHandle window) const override {
    const auto id = static_cast<Window>(window);
    // A window manager unmaps a minimised client, which is still the user's open window: the
    // state the manager keeps on it tells (Withdrawn, or none at all, is no longer managed).
    if (managed_) {
      auto state = read_property(x_, id, atoms_[kWmState], atoms_[kWmState]);
      if (!state) return false;
      const auto values = items_32(*state);
      return !values.empty() && (values.front() == NormalState || values.front() == IconicState);
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x_.for_round_trip(), id, &attributes) == 0) return false;
    return attributes.map_state == IsViewable;
  }

  std::optional<std::string> title(WindowHandle window) const override {
    const auto id = static_cast<Window>(window);
    // An empty modern title is no title: the legacy one may still name the window.
    if (auto name = read_property(x_, id, atoms_[kNetWmName], atoms_[kUtf8String]))
      if (auto text = text_of(*name); !text.empty()) return text;
    auto legacy = read_property(x_, id, XA_WM_NAME, AnyPropertyType);
    if (!legacy || legacy->format != 8) return std::nullopt;
    if (legacy->type == XA_STRING) return latin1_to_utf8(legacy->data.get(), legacy->items);
    if (legacy->type == atoms_[kCompoundText]) return compound_text_to_utf8(x_.display, *legacy);
    return text_of(*legacy);
  }

  std::uint32_t process_id(WindowHandle window) const override {
    auto pid = read_property(x_, static_cast<Window>(window), atoms_[kNetWmPid], XA_CARDINAL);
    if (!pid) return 0;
    auto values = items_32(*pid);
    return values.empty() ? 0 : static_cast<std::uint32_t>(values.front());
  }

 private:
  static std::string text_of(const Property& property) {
    if (property.format != 8 || !property.data) return {};
    return std::string(reinterpret_cast<const char*>(property.data.get()), property.items);
  }

  const Connection& x_;
  const Atoms& atoms_;
  bool managed_;
};

}  // namespace

std::expected<void, std::string> X11WindowSystem::enumerate_windows(
    const WindowVisitor& visit) const {
  const char* from_environment = std::getenv("DISPLAY");
  const std::string name = display_name_.value_or(from_environment ? from_environment : "");
  // Xlib would wait for a stalled server's first answer forever.
  if (!name.empty())
    if (auto answered = probe_x_server(name, kServerWait); !answered)
      return std::unexpected(answered.error());
  bool connection_lost = false;
  DisplayPtr display = open_display(display_name_, connection_lost);
  if (!display) return std::unexpected(std::string("no X display could be opened"));
  // Declared after the display, so it is joined before the display closes its socket.
  RoundTripWatchdog watchdog(XConnectionNumber(display.get()), kServerWait);
  const Connection x{display.get(), watchdog};
  auto atoms = intern_atoms(x);
  if (!atoms || connection_lost)
    return std::unexpected(std::string("the X server did not answer"));
  const Window root = DefaultRootWindow(display.get());

  auto windows = client_list(x, root, *atoms);
  const bool managed = windows.has_value();
  if (!windows && !connection_lost) windows = root_children(x, root);
  if (!windows || connection_lost)
    return std::unexpected(std::string(connection_lost ? "the connection to the X server broke"
                                                       : "the root window could not be queried"));

  X11Queries queries(x, *atoms, managed);
  for (Window window : *windows)
    if (connection_lost || !visit(queries, window)) break;
  if (connection_lost) return std::unexpected(std::string("the connection to the X server broke"));
  return {};
}

WindowSystemPtr desktop_window_system() {
  static const WindowSystemPtr system = std::make_shared<X11WindowSystem>();
  return system;
}

}  // namespace trelvik::platform::windows
