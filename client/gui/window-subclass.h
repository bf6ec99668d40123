// Windows subclassed by one kind of toolkit object (a skinned frame, a
// skinned button): the objects by window handle behind a leaf lock, and the
// procedure a subclass replaced, read, set back and called in the window's
// own text form.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>

template <class T>
class subclass_registry {
 public:
  T* find(HWND window) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = objects_.find(window);
    return found == objects_.end() ? nullptr : found->second.get();
  }

  T* add(HWND window, std::unique_ptr<T> object) {
    T* raw = object.get();
    std::lock_guard<std::mutex> hold(lock_);
    objects_[window] = std::move(object);
    return raw;
  }

  // The window's object, taken out; the caller lets it go after its last call.
  std::unique_ptr<T> remove(HWND window) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = objects_.find(window);
    if (found == objects_.end()) return nullptr;
    std::unique_ptr<T> object = std::move(found->second);
    objects_.erase(found);
    return object;
  }

 private:
  std::mutex lock_;
  std::map<HWND, std::unique_ptr<T>> objects_;
};

inline WNDPROC window_procedure(HWND window, bool unicode) {
  return reinterpret_cast<WNDPROC>(unicode ? GetWindowLongPtrW(window, GWLP_WNDPROC)
                                           : GetWindowLongPtrA(window, GWLP_WNDPROC));
}

inline void set_window_procedure(HWND window, bool unicode, WNDPROC procedure) {
  auto value = reinterpret_cast<LONG_PTR>(procedure);
  if (unicode) SetWindowLongPtrW(window, GWLP_WNDPROC, value);
  else SetWindowLongPtrA(window, GWLP_WNDPROC, value);
}

inline LRESULT call_window_procedure(WNDPROC procedure, bool unicode, HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
  return unicode ? CallWindowProcW(procedure, window, message, wparam, lparam)
                 : CallWindowProcA(procedure, window, message, wparam, lparam);
}

// WM_DESTROY or WM_NCDESTROY of a subclassed window: the replaced procedure
// goes back, the object leaves the registry and goes once that procedure
// has had the message (called in the `call_unicode` form).
template <class T>
LRESULT end_subclass(subclass_registry<T>& registry, HWND window, WNDPROC previous, bool unicode, bool call_unicode,
                     UINT message, WPARAM wparam, LPARAM lparam) {
  set_window_procedure(window, unicode, previous);
  std::unique_ptr<T> owned = registry.remove(window);
  return call_window_procedure(previous, call_unicode, window, message, wparam, lparam);
}
