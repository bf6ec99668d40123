// Deferred window positioning, cursors and LockWindowUpdate.
#include "platform/user/window_internal.h"

#include <atomic>

namespace orx::platform::user {

namespace {

// Batches window moves, hands out shared cursor handles and tracks the one window locked against
// updates. A batch lives in the handle table from BeginDeferWindowPos until EndDeferWindowPos or a
// failed DeferWindowPos takes it out, and no window moves before the end call. The current cursor
// and the locked window are atomics swapped without a lock, while the cursor list has a mutex of
// its own.
class defer_batch : public kernel_object {
 public:
  std::vector<WINDOWPOS> moves;
};

// The standard cursors: one shared handle per name, never destroyed.
class cursor_object : public kernel_object {
 public:
  uintptr_t name = 0;
};

std::mutex& cursor_mutex() {
  static std::mutex m;
  return m;
}

HCURSOR standard_cursor(uintptr_t name) {
  // The lock covers both the search and the insertion, so two threads asking for the same new name
  // cannot end up with two handles.
  static std::vector<std::pair<uintptr_t, HCURSOR>> cursors;
  std::lock_guard lock(cursor_mutex());
  for (auto& c : cursors)
    if (c.first == name) return c.second;
  auto object = std::make_shared<cursor_object>();
  object->name = name;
  HCURSOR handle = add_handle<HCURSOR>(object);
  cursors.emplace_back(name, handle);
  return handle;
}

// The numbers are not a plain range: 32647 lies between accepted ones and is still refused.
bool known_cursor(uintptr_t name) {
  switch (name) {
    case 32512: case 32513: case 32514: case 32515: case 32642: case 32643: case 32644: case 32645: case 32646:
    case 32648: case 32649:
      return true;
    default:
      return false;
  }
}

std::atomic<HCURSOR> current_cursor{nullptr};
std::atomic<HWND> locked_window{nullptr};

// The pointer's value is itself the number, so the narrow and wide loaders can share this; a value
// known_cursor does not list fails.
HCURSOR load_cursor(const void* name) {
  auto number = reinterpret_cast<uintptr_t>(name);
  if (!is_atom(name) || !known_cursor(number)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return standard_cursor(number);
}

}  // namespace

}  // namespace orx::platform::user

using namespace orx::platform;
using namespace orx::platform::user;

HDWP WINAPI BeginDeferWindowPos(int count) {
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto batch = std::make_shared<defer_batch>();
  // The count is only a hint: 5000 reserves 1024 entries, and the vector grows past that as
  // needed.
  batch->moves.reserve(static_cast<size_t>(std::min(count, 1024)));
  return add_handle<HDWP>(batch);
}

HDWP WINAPI DeferWindowPos(HDWP handle, HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  auto batch = object_of<defer_batch>(handle);
  if (batch == nullptr || !IsWindow(window)) {
    // A failed step ends the batch, as the caller will not end it.
    if (batch) handle_table::instance().remove(handle_number(handle));
    // The local reference outlives the removal, so it still tells which of the two checks failed.
    SetLastError(batch ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  batch->moves.push_back(WINDOWPOS{window, insert_after, x, y, cx, cy, flags});
  return handle;
}

BOOL WINAPI EndDeferWindowPos(HDWP handle) {
  // Removing the batch first makes the handle invalid while the moves run; the local reference
  // keeps the object alive.
  auto object = handle_table::instance().remove(handle_number(handle));
  auto batch = std::dynamic_pointer_cast<defer_batch>(object);
  if (batch == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BOOL ok = TRUE;
  // A window destroyed since it was deferred is skipped without failing the call. A failed move
  // turns the result FALSE, but the later ones still run.
  for (auto& m : batch->moves)
    if (IsWindow(m.hwnd) && !SetWindowPos(m.hwnd, m.hwndInsertAfter, m.x, m.y, m.cx, m.cy, m.flags)) ok = FALSE;
  return ok;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR name) { return load_cursor(name); }
HCURSOR WINAPI LoadCursorW(HINSTANCE, LPCWSTR name) { return load_cursor(name); }
HCURSOR WINAPI SetCursor(HCURSOR cursor) { return current_cursor.exchange(cursor); }
HCURSOR WINAPI GetCursor() { return current_cursor.load(); }

HWND orx::platform::user::locked_update_window() { return locked_window.load(); }

BOOL WINAPI LockWindowUpdate(HWND window) {
  if (window == nullptr) {
    // What was drawn meanwhile went nowhere: the whole window repaints.
    HWND old = locked_window.exchange(nullptr);
    // The lock is already cleared here, so painting caused by this call finds no locked window.
    if (old && IsWindow(old)) RedrawWindow(old, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return TRUE;
  }
  if (!IsWindow(window)) return FALSE;
  // The exchange succeeds only from null, so locking the same window a second time fails too.
  HWND expected = nullptr;
  // One window at a time.
  return locked_window.compare_exchange_strong(expected, window) ? TRUE : FALSE;
}
