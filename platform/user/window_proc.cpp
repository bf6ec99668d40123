// Window procedures of both character sets: text translation between an A
// caller and a W procedure (and back), the stand-in values GetWindowLongPtr
// hands out for a procedure of the other set, CallWindowProc.
#include "platform/user/window_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

namespace orx::platform::user {

// Converts in two passes: the first call, with no output buffer, returns the size needed, the
// second fills a string of that size. A negative length means the text ends at its terminator,
// which is not counted in the result. Null text, empty text and a failed conversion all give an
// empty string.
std::u16string widen(const char* text, int length) {
  if (text == nullptr) return {};
  int size = length < 0 ? static_cast<int>(std::strlen(text)) : length;
  // MultiByteToWideChar takes a source length of zero as an error, so empty text is answered
  // before the call.
  if (size == 0) return {};
  int needed = MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0);
  std::u16string out(static_cast<size_t>(needed > 0 ? needed : 0), u'\0');
  if (needed > 0) MultiByteToWideChar(CP_ACP, 0, text, size, out.data(), needed);
  return out;
}

// The way back from widen, with the same rules for null, empty and negative length. The terminator
// is searched by hand because char16_t text has no strlen.
std::string narrow(const char16_t* text, int length) {
  if (text == nullptr) return {};
  int size = length;
  if (size < 0) {
    size = 0;
    while (text[size] != 0) ++size;
  }
  if (size == 0) return {};
  // With both last arguments null, a character the code page lacks becomes the system's default
  // character, and nothing reports the loss.
  int needed = WideCharToMultiByte(CP_ACP, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) WideCharToMultiByte(CP_ACP, 0, text, size, out.data(), needed, nullptr, nullptr);
  return out;
}

// Folds the letters a to z and leaves other characters as they are, so the result does not depend
// on the locale. The text is taken by value and the changed copy is returned.
std::u16string fold_upper(std::u16string text) {
  for (auto& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

// A class name may be an atom carried in the low 16 bits of the pointer, which must not be read as
// text. Null counts as an atom too, so callers pass it on unconverted.
bool is_atom(const void* name) { return reinterpret_cast<uintptr_t>(name) <= 0xFFFF; }

namespace {

// Stand-ins: a small number per (procedure, set) pair; they are never valid
// code addresses, so a stand-in cannot be mistaken for a procedure.
constexpr uintptr_t stand_in_base = 0xFFFF0000u;

std::mutex& stand_in_mutex() {
  static std::mutex m;
  return m;
}
std::vector<window_proc>& stand_ins() {
  static std::vector<window_proc> table;
  return table;
}

// The distance from the base is the table index: 0xFFFF0002 asks for the third element. A number
// in the range that has not been handed out yet gives false, and out is then left untouched.
bool stand_in_of(WNDPROC value, window_proc& out) {
  auto number = reinterpret_cast<uintptr_t>(value);
  if (number < stand_in_base || number >= stand_in_base + 0x10000) return false;
  std::lock_guard lock(stand_in_mutex());
  size_t index = number - stand_in_base;
  if (index >= stand_ins().size()) return false;
  out = stand_ins()[index];
  return true;
}

// Copies text into a caller's buffer of size characters, always terminated;
// returns the characters copied.
template <class C>
LRESULT copy_out(const std::basic_string<C>& text, C* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  // One place is kept for the terminator: "hello" into a buffer of size 4 copies "hel" and returns
  // 3. The zero size was answered above, so the subtraction cannot wrap.
  size_t count = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), count * sizeof(C));
  buffer[count] = 0;
  return static_cast<LRESULT>(count);
}

// Texts of combo box and list box items. Only windows of those classes
// that keep strings are translated: an owner-drawn list without
// CBS_HASSTRINGS/LBS_HASSTRINGS carries item data in the same LPARAM.
enum class list_text { none, given, asked, length };

// Sorts messages by the way the text travels: given goes from the caller to the procedure, asked
// comes back into the caller's buffer, and length returns a character count alone.
list_text list_text_of(UINT message) {
  switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING:
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: return list_text::given;
    case CB_GETLBTEXT:
    case LB_GETTEXT: return list_text::asked;
    case CB_GETLBTEXTLEN:
    case LB_GETTEXTLEN: return list_text::length;
    default: return list_text::none;
  }
}

// A window of the class, or of a class made on the class's procedure.
bool of_class(const window_class& cls, const char16_t* name) {
  // The name must be in upper case, since only the class's own name is folded. The second test
  // compares procedures, so a class registered under another name with the standard procedure is
  // recognised as well.
  if (fold_upper(cls.name) == name) return true;
  auto standard = find_class(name);
  return standard && standard->proc.proc == cls.proc.proc;
}

// A snapshot taken under the tree mutex. The shared pointer keeps the class alive after the lock
// is gone; it is null when the window is unknown.
struct class_and_style {
  std::shared_ptr<window_class> cls;
  DWORD style = 0;
};

class_and_style class_and_style_of(HWND window) {
  auto w = window_of(window);
  if (w == nullptr) return {};
  std::lock_guard lock(tree_mutex());
  return {w->cls, w->style};
}

bool keeps_item_strings(HWND window, UINT message) {
  auto [cls, style] = class_and_style_of(window);
  if (cls == nullptr) return false;
  // Combo box messages are numbered below the list box ones, so one comparison tells which of the
  // two families this message belongs to.
  bool combo = message < LB_ADDSTRING;
  if (combo ? !of_class(*cls, u"COMBOBOX") : !(of_class(*cls, u"LISTBOX") || of_class(*cls, u"COMBOLBOX"))) return false;
  DWORD owner_drawn = combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE) : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
  DWORD has_strings = combo ? CBS_HASSTRINGS : LBS_HASSTRINGS;
  // A list that is not owner-drawn keeps strings in any case. With LBS_OWNERDRAWFIXED alone the
  // answer is false, and with LBS_HASSTRINGS added it is true.
  return !(style & owner_drawn) || (style & has_strings);
}

bool is_edit(HWND window) {
  auto cls = class_and_style_of(window).cls;
  return cls && of_class(*cls, u"EDIT");
}

// The two overloads let the templates below name one function: the type of the source pointer
// picks widening or narrowing.
std::u16string recode(const char* text, int length = -1) { return widen(text, length); }
std::string recode(const char16_t* text, int length = -1) { return narrow(text, length); }

// An item text message from a caller of one character set to a procedure
// of the other. Asked texts go through the procedure's own length, so the
// caller's buffer (sized by the matching length message) gets its own
// character count.
template <class CallerChar, class ProcChar>
std::optional<LRESULT> call_list_text(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  list_text kind = list_text_of(message);
  // An empty optional means the message is not handled here, and the caller then goes on to other
  // translations or passes it unchanged. It differs from an answer of 0, which is a real result
  // such as item index 0.
  if (kind == list_text::none || !keeps_item_strings(window, message)) return std::nullopt;
  if (kind == list_text::given) {
    if (lparam == 0) return std::nullopt;
    std::basic_string<ProcChar> text = recode(reinterpret_cast<const CallerChar*>(lparam));
    return proc(window, message, wparam, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Asked and length both fetch the whole item, because a character count in one set does not give
  // the count in the other. Three double-byte characters are 3 for a W procedure but 6 for an A
  // caller.
  bool combo = message < LB_ADDSTRING;
  LRESULT length = proc(window, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, wparam, 0);
  // Negative answers are the control's error codes, for instance for an index out of range. They
  // go back before they could be used as a size.
  if (length < 0) return length;
  std::basic_string<ProcChar> buffer(static_cast<size_t>(length) + 1, ProcChar{});
  LRESULT got = proc(window, combo ? CB_GETLBTEXT : LB_GETTEXT, wparam, reinterpret_cast<LPARAM>(buffer.data()));
  if (got < 0) return got;
  // Cuts off the terminator, and the smaller of the two counts keeps the string within what was
  // allocated even if the second answer is larger than the first.
  buffer.resize(static_cast<size_t>(std::min(got, length)));
  std::basic_string<CallerChar> text = recode(buffer.data(), static_cast<int>(buffer.size()));
  if (kind == list_text::length) return static_cast<LRESULT>(text.size());
  if (lparam == 0) return static_cast<LRESULT>(-1);  // CB_ERR, LB_ERR
  auto* out = reinterpret_cast<CallerChar*>(lparam);
  // The message carries no buffer size, so the caller must have room for the count the length
  // message gives plus the terminator.
  std::memcpy(out, text.data(), text.size() * sizeof(CallerChar));
  out[text.size()] = 0;
  return static_cast<LRESULT>(text.size());
}

// An edit's EM_REPLACESEL text and EM_GETLINE line between the two sets.
// The line's buffer starts with its size in characters (a WORD) and gets no
// terminator; the procedure gets room for twice that, since one of its
// characters may take two of the caller's or the other way round.
template <class CallerChar, class ProcChar>
std::optional<LRESULT> call_edit_text(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if ((message != EM_GETLINE && message != EM_REPLACESEL) || lparam == 0 || !is_edit(window)) return std::nullopt;
  if (message == EM_REPLACESEL) {
    std::basic_string<ProcChar> text = recode(reinterpret_cast<const CallerChar*>(lparam));
    return proc(window, message, wparam, reinterpret_cast<LPARAM>(text.c_str()));
  }
  auto* out = reinterpret_cast<CallerChar*>(lparam);
  WORD room = 0;
  // The size sits in the first bytes of the text buffer itself, so it has to be read before the
  // line is written over it.
  std::memcpy(&room, out, sizeof room);
  if (room == 0) return 0;
  // The doubled size must still fit the WORD it is stored in: 40 becomes 80, while 40000 is held
  // at 65535.
  WORD proc_room = static_cast<WORD>(std::min(size_t{room} * 2, size_t{0xFFFF}));
  std::basic_string<ProcChar> line(std::max<size_t>(proc_room, sizeof(WORD)), ProcChar{});
  std::memcpy(line.data(), &proc_room, sizeof proc_room);
  LRESULT got = proc(window, message, wparam, reinterpret_cast<LPARAM>(line.data()));
  // A negative answer becomes an empty line, and one beyond the room offered is cut to it, so the
  // resize never grows past what the procedure was given.
  line.resize(static_cast<size_t>(std::clamp<LRESULT>(got, 0, proc_room)));
  std::basic_string<CallerChar> text = recode(line.data(), static_cast<int>(line.size()));
  // After conversion the line may be longer than the caller's room, so it is cut again, now in the
  // caller's characters.
  size_t count = std::min(text.size(), size_t{room});
  std::memcpy(out, text.data(), count * sizeof(CallerChar));
  return static_cast<LRESULT>(count);
}

// An A caller's message to a W procedure.
LRESULT call_w_from_a(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Cases that return have called the procedure with converted data; those that break send the
  // original arguments at the end. Converted strings are locals, so the pointers given to the
  // procedure hold only until it returns.
  switch (message) {
    case WM_SETTEXT: {
      if (lparam == 0) break;
      std::u16string text = widen(reinterpret_cast<const char*>(lparam));
      return proc(window, message, wparam, reinterpret_cast<LPARAM>(text.c_str()));
    }
    case WM_GETTEXT: {
      // The caller's size in wparam counts its own characters and says nothing about the
      // procedure's. The whole text is therefore fetched first, and copy_out cuts it after
      // conversion.
      LRESULT length = proc(window, WM_GETTEXTLENGTH, 0, 0);
      std::u16string buffer(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, u'\0');
      LRESULT got = proc(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
      // The procedure's second answer decides the length, because the text may differ from what
      // the length message announced. The clamp turns a negative answer into empty text.
      buffer.resize(static_cast<size_t>(std::clamp<LRESULT>(got, 0, static_cast<LRESULT>(buffer.size()))));
      return copy_out(narrow(buffer.data(), static_cast<int>(buffer.size())), reinterpret_cast<char*>(lparam),
                      wparam);
    }
    case WM_GETTEXTLENGTH: {
      // The text has to be fetched and converted to be counted, since one wide character may take
      // more than one byte in the code page.
      LRESULT length = proc(window, WM_GETTEXTLENGTH, 0, 0);
      std::u16string buffer(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, u'\0');
      LRESULT got = proc(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
      buffer.resize(static_cast<size_t>(std::clamp<LRESULT>(got, 0, static_cast<LRESULT>(buffer.size()))));
      return static_cast<LRESULT>(narrow(buffer.data(), static_cast<int>(buffer.size())).size());
    }
    case WM_NCCREATE:
    case WM_CREATE: {
      if (lparam == 0) break;
      auto* a = reinterpret_cast<CREATESTRUCTA*>(lparam);
      CREATESTRUCTW w;
      // The procedure works on a copy in which just the two name pointers are replaced; the
      // creation parameter and the other fields pass unchanged.
      std::memcpy(&w, a, sizeof w);  // same layout but for the two names
      std::u16string name = widen(a->lpszName);
      std::u16string cls = is_atom(a->lpszClass) ? std::u16string() : widen(a->lpszClass);
      // A null title stays null instead of turning into an empty string, so the procedure can
      // still tell the two apart.
      w.lpszName = a->lpszName ? name.c_str() : nullptr;
      w.lpszClass = is_atom(a->lpszClass) ? reinterpret_cast<LPCWSTR>(a->lpszClass) : cls.c_str();
      return proc(window, message, wparam, reinterpret_cast<LPARAM>(&w));
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
      char byte = static_cast<char>(wparam & 0xFF);
      std::u16string c = widen(&byte, 1);
      // If the byte converts to nothing, the original wparam is passed, so the message still
      // arrives.
      return proc(window, message, c.empty() ? wparam : c[0], lparam);
    }
    default:
      // The item text and edit helpers check the window's class themselves, so a message with the
      // same number sent to another kind of window falls through untranslated.
      if (auto answer = call_list_text<char, char16_t>(proc, window, message, wparam, lparam)) return *answer;
      if (auto answer = call_edit_text<char, char16_t>(proc, window, message, wparam, lparam)) return *answer;
      break;
  }
  return proc(window, message, wparam, lparam);
}

// A W caller's message to an A procedure.
LRESULT call_a_from_w(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Mirrors call_w_from_a with the directions swapped: arguments are narrowed on the way in, and
  // texts the procedure returns are widened before they are measured against the caller's size.
  switch (message) {
    case WM_SETTEXT: {
      if (lparam == 0) break;
      std::string text = narrow(reinterpret_cast<const char16_t*>(lparam));
      return proc(window, message, wparam, reinterpret_cast<LPARAM>(text.c_str()));
    }
    case WM_GETTEXT: {
      LRESULT length = proc(window, WM_GETTEXTLENGTH, 0, 0);
      std::string buffer(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
      LRESULT got = proc(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
      buffer.resize(static_cast<size_t>(std::clamp<LRESULT>(got, 0, static_cast<LRESULT>(buffer.size()))));
      return copy_out(widen(buffer.data(), static_cast<int>(buffer.size())), reinterpret_cast<char16_t*>(lparam),
                      wparam);
    }
    case WM_GETTEXTLENGTH: {
      LRESULT length = proc(window, WM_GETTEXTLENGTH, 0, 0);
      std::string buffer(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
      LRESULT got = proc(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
      buffer.resize(static_cast<size_t>(std::clamp<LRESULT>(got, 0, static_cast<LRESULT>(buffer.size()))));
      return static_cast<LRESULT>(widen(buffer.data(), static_cast<int>(buffer.size())).size());
    }
    case WM_NCCREATE:
    case WM_CREATE: {
      if (lparam == 0) break;
      auto* w = reinterpret_cast<CREATESTRUCTW*>(lparam);
      CREATESTRUCTA a;
      std::memcpy(&a, w, sizeof a);
      std::string name = narrow(w->lpszName);
      std::string cls = is_atom(w->lpszClass) ? std::string() : narrow(w->lpszClass);
      a.lpszName = w->lpszName ? name.c_str() : nullptr;
      a.lpszClass = is_atom(w->lpszClass) ? reinterpret_cast<LPCSTR>(w->lpszClass) : cls.c_str();
      return proc(window, message, wparam, reinterpret_cast<LPARAM>(&a));
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
      char16_t c = static_cast<char16_t>(wparam & 0xFFFF);
      std::string bytes = narrow(&c, 1);
      // The cast to BYTE keeps codes above 0x7F positive: 0xE9 arrives as 0xE9 and not
      // sign-extended where char is signed.
      return proc(window, message, bytes.empty() ? wparam : static_cast<BYTE>(bytes[0]), lparam);
    }
    default:
      if (auto answer = call_list_text<char16_t, char>(proc, window, message, wparam, lparam)) return *answer;
      if (auto answer = call_edit_text<char16_t, char>(proc, window, message, wparam, lparam)) return *answer;
      break;
  }
  return proc(window, message, wparam, lparam);
}

// A procedures of the built-in classes: an A caller may call what
// GetWindowLongPtrA and GetClassLongPtrA give it for their windows, so each
// class procedure gets one real entry, which translates as for any A caller.
constexpr size_t ansi_entry_count = 32;

// The elements are atomic because an entry reads its target without taking the mutex, while
// give_ansi_entry may be filling another slot.
std::array<std::atomic<WNDPROC>, ansi_entry_count>& ansi_entry_targets() {
  static std::array<std::atomic<WNDPROC>, ansi_entry_count> targets{};
  return targets;
}

// A window procedure gets no argument that could say which procedure it stands for. Each index
// therefore makes a separate function with its own address, and the index selects the target.
template <size_t I>
LRESULT CALLBACK ansi_entry(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return call_w_from_a(ansi_entry_targets()[I].load(), window, message, wparam, lparam);
}

// Expands the index sequence into the addresses of ansi_entry<0>, ansi_entry<1> and so on, so that
// position i holds the function that reads target i.
template <size_t... I>
constexpr std::array<WNDPROC, sizeof...(I)> make_ansi_entries(std::index_sequence<I...>) {
  return {&ansi_entry<I>...};
}
constexpr std::array<WNDPROC, ansi_entry_count> ansi_entries = make_ansi_entries(std::make_index_sequence<ansi_entry_count>{});

// Under the stand-in mutex: the W procedures with an entry, in entry order.
std::vector<WNDPROC>& procs_with_ansi_entry() {
  // One index links three tables: procs[i] is the W procedure, ansi_entries[i] its callable
  // address and ansi_entry_targets()[i] what that address calls. The list must therefore only grow
  // at its end.
  static std::vector<WNDPROC> procs;
  return procs;
}

// Under the stand-in mutex: the W procedure an entry stands for.
WNDPROC unicode_proc_of_entry(WNDPROC value) {
  auto& procs = procs_with_ansi_entry();
  for (size_t i = 0; i < procs.size(); ++i)
    if (ansi_entries[i] == value) return procs[i];
  return nullptr;
}

WNDPROC ansi_entry_of(WNDPROC unicode_proc) {
  auto& procs = procs_with_ansi_entry();
  auto it = std::find(procs.begin(), procs.end(), unicode_proc);
  return it == procs.end() ? nullptr : ansi_entries[static_cast<size_t>(it - procs.begin())];
}

}  // namespace

void give_ansi_entry(WNDPROC unicode_proc) {
  std::lock_guard lock(stand_in_mutex());
  auto& procs = procs_with_ansi_entry();
  if (ansi_entry_of(unicode_proc) || procs.size() == ansi_entry_count) return;
  // The target is stored before the procedure joins the list, so an entry that can be looked up
  // has something to call.
  ansi_entry_targets()[procs.size()] = unicode_proc;
  procs.push_back(unicode_proc);
}

WNDPROC proc_for_caller(const window_proc& proc, bool caller_unicode) {
  if (proc.proc == nullptr || proc.unicode == caller_unicode) return proc.proc;
  std::lock_guard lock(stand_in_mutex());
  if (proc.unicode)
    if (WNDPROC entry = ansi_entry_of(proc.proc)) return entry;
  auto& table = stand_ins();
  // Reusing the number makes repeated queries return equal values, which callers may compare, and
  // keeps the table from growing with each query.
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].proc == proc.proc && table[i].unicode == proc.unicode)
      return reinterpret_cast<WNDPROC>(stand_in_base + i);
  if (table.size() >= 0x10000) return proc.proc;
  table.push_back(proc);
  return reinterpret_cast<WNDPROC>(stand_in_base + table.size() - 1);
}

window_proc resolve_proc(WNDPROC value, bool caller_unicode) {
  window_proc out;
  // This takes and releases the mutex inside, which is why the lock for the entry search is opened
  // only afterwards.
  if (stand_in_of(value, out)) return out;
  {
    std::lock_guard lock(stand_in_mutex());
    if (WNDPROC unicode_proc = unicode_proc_of_entry(value)) return window_proc{unicode_proc, true};
  }
  return window_proc{value, caller_unicode};
}

// Translates only when the sets differ; a null procedure answers 0.
LRESULT call_proc(const window_proc& proc, bool caller_unicode, HWND window, UINT message, WPARAM wparam,
                  LPARAM lparam) {
  if (proc.proc == nullptr) return 0;
  if (proc.unicode == caller_unicode) return proc.proc(window, message, wparam, lparam);
  return caller_unicode ? call_a_from_w(proc.proc, window, message, wparam, lparam)
                        : call_w_from_a(proc.proc, window, message, wparam, lparam);
}

}  // namespace orx::platform::user

using namespace orx::platform::user;

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return call_proc(resolve_proc(proc, false), false, window, message, wparam, lparam);
}

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return call_proc(resolve_proc(proc, true), true, window, message, wparam, lparam);
}
