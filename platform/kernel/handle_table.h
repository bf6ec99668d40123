// The layer's one handle table. Every kernel, GDI and window object the layer
// hands out (events, semaphores, threads, files, mappings, modules, registry
// keys, DCs, bitmaps, windows, menus, ...) is a kernel_object held here under
// a small positive number; the handle value is that number, so a handle
// survives a round trip through a packet int or a decimal text.
#pragma once

#include "win/base.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace orx::platform {

// Base of everything the table holds. Objects are shared: a call that uses a
// handle keeps the object alive while it runs even if another thread closes
// the handle meanwhile.
class kernel_object {
 public:
  virtual ~kernel_object() = default;
};

class handle_table {
 public:
  // The table is usable from static initialisers (constructed on first use).
  static handle_table& instance();

  // Stores the object under a fresh number (never 0, never one in use, not
  // reused until the counter wraps past 2^31) and returns it as a handle.
  uintptr_t add(std::shared_ptr<kernel_object> object);

  // The object behind a handle number, or null.
  std::shared_ptr<kernel_object> get(uintptr_t number) const;

  // The object if it is of type T, else null.
  template <class T>
  std::shared_ptr<T> get_as(uintptr_t number) const {
    return std::dynamic_pointer_cast<T>(get(number));
  }

  // Takes the object out of the table; returns it (null when unknown) so
  // that the caller decides when it dies.
  std::shared_ptr<kernel_object> remove(uintptr_t number);

  size_t size() const;

 private:
  handle_table() = default;
  mutable std::mutex mutex_;
  std::unordered_map<uintptr_t, std::shared_ptr<kernel_object>> objects_;
  uintptr_t next_ = 1;
};

// Conversions between typed handles and table numbers.
template <class H>
inline H to_handle(uintptr_t number) {
  return reinterpret_cast<H>(number);
}
template <class H>
inline uintptr_t handle_number(H handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

template <class H>
H add_handle(std::shared_ptr<kernel_object> object) {
  return to_handle<H>(handle_table::instance().add(std::move(object)));
}
template <class T, class H>
std::shared_ptr<T> object_of(H handle) {
  return handle_table::instance().get_as<T>(handle_number(handle));
}

}  // namespace orx::platform
