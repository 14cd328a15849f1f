#pragma once

// Ownership of a C++ object handed to GLib (task data, object data, a JavaScript function's
// data): GLib holds it and frees it through the matching destroy notify.
#include <glib.h>

#include <memory>

namespace trelvik::shell::handover {

template <class T>
gpointer give_to_glib(std::unique_ptr<T> owned) {
  return owned.release();
}

template <class T>
void free_from_glib(gpointer data) {
  std::unique_ptr<T> owned(static_cast<T*>(data));
}

}  // namespace trelvik::shell::handover
