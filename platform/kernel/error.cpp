// Per-thread last error and the system message table of FormatMessageA.
#include <windows.h>

#include "platform/kernel/error_internal.h"
#include "platform/kernel/module_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

namespace orx::platform {
namespace {

// Each thread has its own value, starting at ERROR_SUCCESS, so an error set on one thread is
// neither seen nor overwritten by another. GetLastError and SetLastError reach it directly and
// need no lock for that reason.
thread_local DWORD last_error = ERROR_SUCCESS;

// Texts as the system gives them, trailing line break included.
constexpr error_text builtin_texts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format.\r\n"},
    {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_WRITE_PROTECT, "The media is write protected.\r\n"},
    {ERROR_NOT_READY, "The device is not ready.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the "
     "file.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_HANDLE_DISK_FULL, "The disk is full.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_BAD_NETPATH, "The network path was not found.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_BROKEN_PIPE, "The pipe has been ended.\r\n"},
    {ERROR_OPEN_FAILED, "The system cannot open the device or file specified.\r\n"},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system.\r\n"},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_NEGATIVE_SEEK,
     "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\r\n"},
    {ERROR_BAD_ARGUMENTS, "One or more arguments are not correct.\r\n"},
    {ERROR_BAD_PATHNAME, "The specified path is invalid.\r\n"},
    {ERROR_MAX_THRDS_REACHED, "No more threads can be created in the system.\r\n"},
    {ERROR_BUSY, "The requested resource is in use.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application.\r\n"},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved.\r\n"},
    {ERROR_PIPE_BUSY, "All pipe instances are busy.\r\n"},
    {ERROR_NO_DATA, "The pipe is being closed.\r\n"},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {WAIT_TIMEOUT, "The wait operation timed out.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller.\r\n"},
    {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore.\r\n"},
    {ERROR_PARTIAL_COPY,
     "Only part of a ReadProcessMemory or WriteProcessMemory request was completed.\r\n"},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for "
     "%2.\r\n"},
    {ERROR_INVALID_ADDRESS, "Attempt to access invalid address.\r\n"},
    {ERROR_ARITHMETIC_OVERFLOW, "Arithmetic result exceeded 32 bits.\r\n"},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request.\r\n"},
    {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state.\r\n"},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress.\r\n"},
    {ERROR_NOACCESS, "Invalid access to memory location.\r\n"},
    {ERROR_INVALID_FLAGS, "Invalid flags.\r\n"},
    {ERROR_BADDB, "The configuration registry database is corrupt.\r\n"},
    {ERROR_BADKEY, "The configuration registry key is invalid.\r\n"},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened.\r\n"},
    {ERROR_CANTREAD, "The configuration registry key could not be read.\r\n"},
    {ERROR_CANTWRITE, "The configuration registry key could not be written.\r\n"},
    {ERROR_REGISTRY_IO_FAILED,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not "
     "read in, or write out, or flush, one of the files that contain the system's image of the "
     "registry.\r\n"},
    {ERROR_KEY_DELETED,
     "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION,
     "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {ERROR_DLL_INIT_FAILED, "A dynamic link library (DLL) initialization routine failed.\r\n"},
    {ERROR_NOT_FOUND, "Element not found.\r\n"},
    {ERROR_CANCELLED, "The operation was canceled by the user.\r\n"},
    {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection.\r\n"},
    {ERROR_CONNECTION_ABORTED, "The network connection was aborted by the local system.\r\n"},
    {ERROR_ALREADY_INITIALIZED, "An attempt was made to perform an initialization operation when "
                                "initialization has already been completed.\r\n"},
    {ERROR_LOGON_FAILURE, "The user name or password is incorrect.\r\n"},
    {ERROR_INTERNAL_ERROR, "An internal error occurred.\r\n"},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle.\r\n"},
    {ERROR_INVALID_MENU_HANDLE, "Invalid menu handle.\r\n"},
    {ERROR_INVALID_CURSOR_HANDLE, "Invalid cursor handle.\r\n"},
    {ERROR_INVALID_HOOK_HANDLE, "Invalid hook handle.\r\n"},
    {ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class.\r\n"},
    {ERROR_WINDOW_OF_OTHER_THREAD, "Invalid window; it belongs to other thread.\r\n"},
    {ERROR_CLASS_ALREADY_EXISTS, "Class already exists.\r\n"},
    {ERROR_CLASS_DOES_NOT_EXIST, "Class does not exist.\r\n"},
    {ERROR_CLASS_HAS_WINDOWS, "Class still has open windows.\r\n"},
    {ERROR_INVALID_INDEX, "Invalid index.\r\n"},
    {ERROR_INVALID_ICON_HANDLE, "Invalid icon handle.\r\n"},
    {ERROR_CLIPBOARD_NOT_OPEN, "Thread does not have a clipboard open.\r\n"},
    {ERROR_CONTROL_ID_NOT_FOUND, "Control ID not found.\r\n"},
    {ERROR_DC_NOT_FOUND, "Invalid device context (DC) handle.\r\n"},
    {ERROR_HOOK_NEEDS_HMOD, "Cannot set nonlocal hook without a module handle.\r\n"},
    {ERROR_HOOK_NOT_INSTALLED, "The hook procedure is not installed.\r\n"},
    {ERROR_INVALID_THREAD_ID, "Invalid thread identifier.\r\n"},
    {ERROR_NO_SYSTEM_RESOURCES,
     "Insufficient system resources exist to complete the requested service.\r\n"},
    {ERROR_MENU_ITEM_NOT_FOUND, "A menu item was not found.\r\n"},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The specified image file did not contain a resource section.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND,
     "The specified resource type cannot be found in the image file.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND,
     "The specified resource name cannot be found in the image file.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND,
     "The specified resource language ID cannot be found in the image file.\r\n"},
    {ERROR_INVALID_OPERATION, "The operation identifier is not valid.\r\n"},
};

// Two message tables behind one mutex: a flat one keyed by code, and one keyed first by module key
// and then by code. The maps store the registered char pointers, not copies of the texts, so
// whatever is registered must stay valid and unchanged for the rest of the process, as string
// literals do. Lookups build a std::string while the lock is held, so no caller keeps a reference
// into the maps.
class message_table {
 public:
  // Constructed on first use and never destroyed, so that static
  // initialisers and exit paths of any translation unit can use it.
  static message_table& instance() {
    // Initialisation of a function-local static runs once even when several threads arrive
    // together; the others wait until the constructor is done. A plain static object here would be
    // destroyed at exit and leave later calls with dead maps.
    static message_table* table = new message_table;
    return *table;
  }

  // emplace does nothing when the code is already present, so the first text for a code wins. The
  // constructor has put in the built-in texts before add can run, so a later registration fills
  // gaps but cannot replace one of them. With a count of 0 the array is not read at all.
  void add(const error_text* texts, size_t count) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (size_t i = 0; i < count; ++i) texts_.emplace(texts[i].code, texts[i].text);
  }

  // An unknown code gives nullopt rather than an empty string, which is how FormatMessageA tells a
  // miss from a text.
  std::optional<std::string> find(DWORD code) const {
    // Reading needs the lock as well, because add may insert into the same map from another thread
    // at any moment.
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = texts_.find(code);
    if (it == texts_.end()) return std::nullopt;
    return std::string(it->second);
  }

  void add_for_module(std::string_view module, const error_text* texts, size_t count) {
    std::lock_guard<std::mutex> hold(mutex_);
    // operator[] creates the module's table at its first registration, and later calls with the
    // same key extend it. A count of 0 can leave an empty table behind, which find_for_module
    // answers just like an unknown module.
    auto& table = module_texts_[std::string(module)];
    for (size_t i = 0; i < count; ++i) table.emplace(texts[i].code, texts[i].text);
  }

  std::optional<std::string> find_for_module(std::string_view module, DWORD code) const {
    std::lock_guard<std::mutex> hold(mutex_);
    // The map compares std::string keys, so the view is turned into a string first. The match is
    // exact, case included: a table registered as "wininet" is not found under "WinInet".
    auto table = module_texts_.find(std::string(module));
    // find is used instead of operator[] so that a lookup does not create an empty table for each
    // unknown module.
    if (table == module_texts_.end()) return std::nullopt;
    auto it = table->second.find(code);
    if (it == table->second.end()) return std::nullopt;
    return std::string(it->second);
  }

 private:
  // Runs inside the first instance() call. It takes no lock because no other thread can reach the
  // object before the static pointer is set. The built-in array is constexpr, so it is ready even
  // when that first call comes from a static initialiser elsewhere.
  message_table() {
    for (const error_text& entry : builtin_texts) texts_.emplace(entry.code, entry.text);
  }
  // Guards both maps. It is mutable so that the const lookups can lock it.
  mutable std::mutex mutex_;
  std::map<DWORD, const char*> texts_;
  // Module key, then code. Kept apart from texts_ so that a module can have its own text for a
  // number that the system table uses too.
  std::map<std::string, std::map<DWORD, const char*>> module_texts_;
};

}  // namespace

bool register_error_texts(const error_text* texts, size_t count) {
  message_table::instance().add(texts, count);
  return true;
}

std::optional<std::string> system_message_text(DWORD code) {
  return message_table::instance().find(code);
}

bool register_module_error_texts(std::string_view module_key, const error_text* texts, size_t count) {
  message_table::instance().add_for_module(module_key, texts, count);
  return true;
}

// An unknown module and an unknown code both give nullopt. The system table is not consulted here;
// that fallback is decided in FormatMessageA, where the flags are known.
std::optional<std::string> module_message_text(std::string_view module_key, DWORD code) {
  return message_table::instance().find_for_module(module_key, code);
}

}  // namespace orx::platform

// Reading does not reset the value: it stays until the next SetLastError on the same thread.
DWORD WINAPI GetLastError() { return orx::platform::last_error; }

void WINAPI SetLastError(DWORD error) { orx::platform::last_error = error; }

// Finds the text first and delivers it second, either into the caller's buffer or into a block
// from LocalAlloc. The result is the text's length without the terminating zero, or 0 after the
// last error has been set. This function sets the last error itself only when it fails.
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id,
                            DWORD /*language_id*/, LPSTR buffer, DWORD size,
                            va_list* /*arguments*/) {
  // A null source does not count as a module request. If FORMAT_MESSAGE_FROM_SYSTEM is set too,
  // the call goes on with the system table alone; if not, the check below refuses it.
  const bool from_module = (flags & FORMAT_MESSAGE_FROM_HMODULE) != 0 && source != nullptr;
  const bool from_system = (flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0;
  // buffer must be given in both delivery modes: with FORMAT_MESSAGE_ALLOCATE_BUFFER it is the
  // place where the new block's address is stored.
  if ((!from_module && !from_system) || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The module's own table first; the system's only when asked for as well.
  std::optional<std::string> text;
  if (from_module) {
    // A handle without a built-in key leaves text empty, just as a code absent from the module's
    // table does. Both then go on to the system table if that was requested, and fail otherwise.
    // The cast drops const only because HMODULE is a non-const pointer type.
    auto key = orx::platform::builtin_key_of(static_cast<HMODULE>(const_cast<void*>(source)));
    if (key) text = orx::platform::module_message_text(*key, message_id);
  }
  if (!text && from_system) text = orx::platform::system_message_text(message_id);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Counts the line break but not the terminating zero. "Access is denied." has 17 characters and
  // the break adds 2, so length is 19 and the copy takes 20 bytes.
  const size_t length = text->size();
  // In this mode buffer is not character storage but the address of the caller's pointer, cast to
  // LPSTR. The caller becomes the owner of the block and frees it with LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // size is then the least number of bytes to allocate.
    size_t bytes = std::max<size_t>(length + 1, size);
    // For a text of length 19, a size of 0 allocates 20 bytes and a size of 64 allocates 64.
    // Taking the larger of the two keeps the copy inside the block whatever size was passed.
    char* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
    // The caller's pointer is left untouched on this path, as it is written only after the block
    // has been filled.
    if (block == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(block, text->c_str(), length + 1);
    *reinterpret_cast<char**>(buffer) = block;
    return static_cast<DWORD>(length);
  }
  // The zero has to fit as well: with length 19, a size of 19 is refused and 20 is enough. A
  // refused call writes nothing to buffer, so the caller does not get a shortened text.
  if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text->c_str(), length + 1);
  return static_cast<DWORD>(length);
}
