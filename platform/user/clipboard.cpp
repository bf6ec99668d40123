// Global memory blocks and the clipboard. A block handle is a table entry,
// so a stale or foreign handle is refused rather than dereferenced.
#include "platform/user/clipboard.h"

#include "platform/kernel/memory_internal.h"
#include "platform/user/window_internal.h"

#include <cstring>

namespace orx::platform::user {

namespace {

// Hands out memory blocks as handles and keeps one clipboard made of them. Moveable blocks live in
// the handle table as this type; fixed ones are plain pointers, which the other Global calls test
// for first. The clipboard state sits behind board() and its mutex, and setting, getting and
// emptying work only for the thread that opened it. Text from other programs comes in through the
// reader before a lookup, and changes go out through the listener when the clipboard closes.
class global_block : public kernel_object {
 public:
  std::vector<uint8_t> bytes;
  int locks = 0;
};

// The mutex guards the other fields. The listener and the reader are copied out and called with it
// released, because they may call back into functions here that lock it again.
struct clipboard_state {
  std::mutex mutex;
  DWORD opener = 0;  // thread that has it open
  HWND owner = nullptr;
  bool emptied = false;  // EmptyClipboard since OpenClipboard
  // At most one entry per format; the blocks listed belong to the clipboard.
  std::vector<std::pair<UINT, HGLOBAL>> items;
  std::function<void()> listener;
  std::function<std::optional<std::u16string>()> reader;
  bool read_outside = false;  // the reader was asked since OpenClipboard
};

clipboard_state& board() {
  static clipboard_state state;
  return state;
}

void free_items(std::vector<std::pair<UINT, HGLOBAL>>& items) {
  for (auto& item : items) GlobalFree(item.second);
  items.clear();
}

// The byte count includes the terminator: "ab" as UTF-16 passes (2 + 1) * 2 = 6. Null means the
// allocation failed.
HGLOBAL block_of_text(const void* data, size_t bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (block == nullptr) return nullptr;
  std::memcpy(GlobalLock(block), data, bytes);
  GlobalUnlock(block);
  return block;
}

}  // namespace

namespace clipboard {

namespace {

// Takes in what another program offers, unless a third thread has the
// clipboard open (its handles stay valid until it closes).
void read_from_outside() {
  std::function<std::optional<std::u16string>()> reader;
  {
    std::lock_guard lock(board().mutex);
    DWORD me = GetCurrentThreadId();
    if (!board().reader || (board().opener != 0 && board().opener != me)) return;
    // An opener asks only once per session: a second read would free the block whose handle the
    // first one led to. With nobody holding the clipboard, each call asks anew.
    if (board().opener == me) {
      if (board().read_outside) return;
      board().read_outside = true;
    }
    reader = board().reader;
  }
  if (auto text = reader()) set_text_from_outside(*text);
}

}  // namespace

std::optional<std::u16string> current_text() {
  std::lock_guard lock(board().mutex);
  // The formats are the outer loop so that Unicode text wins over CF_TEXT whichever was stored
  // first.
  for (UINT format : {static_cast<UINT>(CF_UNICODETEXT), static_cast<UINT>(CF_TEXT)})
    for (auto& [f, block] : board().items) {
      if (f != format) continue;
      auto b = object_of<global_block>(block);
      if (b == nullptr) continue;
      if (format == CF_UNICODETEXT) {
        // An odd last byte is dropped: 7 bytes give 3 units. The text ends at the first zero, or
        // at the block's end when there is none, since find then returns npos.
        size_t n = b->bytes.size() / 2;
        std::u16string text(n, u'\0');
        std::memcpy(text.data(), b->bytes.data(), n * 2);
        return text.substr(0, text.find(u'\0'));
      }
      std::string text(b->bytes.begin(), b->bytes.end());
      return widen(text.c_str());
    }
  return std::nullopt;
}

// Leaves emptied alone, so text taken in from outside does not by itself make CloseClipboard call
// the listener and claim it back.
void set_text_from_outside(const std::u16string& text) {
  std::lock_guard lock(board().mutex);
  free_items(board().items);
  board().owner = nullptr;
  board().items.emplace_back(CF_UNICODETEXT, block_of_text(text.c_str(), (text.size() + 1) * 2));
}

void set_change_listener(std::function<void()> listener) {
  std::lock_guard lock(board().mutex);
  board().listener = std::move(listener);
}

void set_outside_reader(std::function<std::optional<std::u16string>()> reader) {
  std::lock_guard lock(board().mutex);
  board().reader = std::move(reader);
}

}  // namespace clipboard

}  // namespace orx::platform::user

using namespace orx::platform;
using namespace orx::platform::user;

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & GMEM_MOVEABLE) == 0) {
    void* fixed = allocate_fixed_block(bytes, (flags & GMEM_ZEROINIT) != 0);
    if (fixed == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return fixed;
  }
  auto block = std::make_shared<global_block>();
  try {
    block->bytes.assign(bytes ? bytes : 1, 0);  // zeroed whatever the flags say
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  block->bytes.resize(bytes);
  return reinterpret_cast<HGLOBAL>(handle_table::instance().add(block));
}

LPVOID WINAPI GlobalLock(HGLOBAL handle) {
  if (fixed_block_size(handle)) return handle;
  auto b = object_of<global_block>(handle);
  if (b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++b->locks;
  // An empty vector may have a null data pointer, which callers would take for failure, so an
  // empty block answers with the address of its counter instead.
  return b->bytes.empty() ? static_cast<void*>(&b->locks) : b->bytes.data();
}

BOOL WINAPI GlobalUnlock(HGLOBAL handle) {
  if (fixed_block_size(handle)) return FALSE;
  auto b = object_of<global_block>(handle);
  if (b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (b->locks > 0) --b->locks;
  // FALSE means both failure and no locks left; the cleared error code tells them apart.
  SetLastError(0);
  return b->locks > 0;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL handle) {
  if (handle == nullptr || free_fixed_block(handle)) return nullptr;
  // The type is checked first, so a handle to another kind of object is not removed from the table
  // through this call.
  if (handle_table::instance().get_as<global_block>(handle_number(handle)) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return handle;
  }
  handle_table::instance().remove(handle_number(handle));
  return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL handle) {
  if (auto fixed = fixed_block_size(handle)) return *fixed;
  auto b = object_of<global_block>(handle);
  return b ? b->bytes.size() : 0;
}

BOOL WINAPI OpenClipboard(HWND owner) {
  std::lock_guard lock(board().mutex);
  DWORD me = GetCurrentThreadId();
  // Ownership goes by thread, not by window: the thread that has the clipboard open may open it
  // again, which starts the session's flags afresh.
  if (board().opener != 0 && board().opener != me) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  board().opener = me;
  board().owner = owner;
  board().emptied = false;
  board().read_outside = false;
  return TRUE;
}

BOOL WINAPI CloseClipboard() {
  std::function<void()> listener;
  {
    std::lock_guard lock(board().mutex);
    if (board().opener != GetCurrentThreadId()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    board().opener = 0;
    if (board().emptied) listener = board().listener;
  }
  if (listener) listener();
  return TRUE;
}

BOOL WINAPI EmptyClipboard() {
  std::lock_guard lock(board().mutex);
  if (board().opener != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  free_items(board().items);
  board().emptied = true;
  return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE data) {
  std::lock_guard lock(board().mutex);
  if (board().opener != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (data == nullptr || object_of<global_block>(data) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The clipboard owns the block from now on.
  for (auto& item : board().items)
    if (item.first == format) {
      // Setting the same handle again must not free the block that is about to be kept.
      if (item.second != data) GlobalFree(item.second);
      item.second = data;
      return data;
    }
  board().items.emplace_back(format, data);
  board().emptied = true;
  return data;
}

HANDLE WINAPI GetClipboardData(UINT format) {
  clipboard::read_from_outside();
  std::lock_guard lock(board().mutex);
  if (board().opener != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  for (auto& item : board().items)
    if (item.first == format) return item.second;
  // Text is offered in both forms.
  UINT other = format == CF_TEXT ? CF_UNICODETEXT : format == CF_UNICODETEXT ? CF_TEXT : 0;
  for (auto& item : board().items) {
    if (other == 0 || item.first != other) continue;
    auto b = object_of<global_block>(item.second);
    if (b == nullptr) return nullptr;
    HGLOBAL made;
    if (format == CF_TEXT) {
      std::u16string text(b->bytes.size() / 2, u'\0');
      std::memcpy(text.data(), b->bytes.data(), text.size() * 2);
      std::string narrow_text = narrow(text.substr(0, text.find(u'\0')).c_str());
      made = block_of_text(narrow_text.c_str(), narrow_text.size() + 1);
    } else {
      std::string text(b->bytes.begin(), b->bytes.end());
      std::u16string wide = widen(text.c_str());
      made = block_of_text(wide.c_str(), (wide.size() + 1) * 2);
    }
    // The converted block joins the list, so the clipboard owns it and the next request finds it
    // directly. The return follows at once because the append can invalidate the loop's iterators.
    board().items.emplace_back(format, made);
    return made;
  }
  return nullptr;
}

// Needs no open clipboard. Either text form answers for both, matching the conversion in
// GetClipboardData.
BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
  clipboard::read_from_outside();
  std::lock_guard lock(board().mutex);
  for (auto& item : board().items)
    if (item.first == format || ((format == CF_TEXT || format == CF_UNICODETEXT) &&
                                 (item.first == CF_TEXT || item.first == CF_UNICODETEXT)))
      return TRUE;
  return FALSE;
}

HWND WINAPI GetClipboardOwner() {
  std::lock_guard lock(board().mutex);
  return board().owner;
}
