// The automation protocol's pointer, typing and control-state commands
// (see automation.h), and the toolkit's text reporter.
#include "platform/user/automation.h"
#include "platform/user/automation_internal.h"

#include "platform/gdi/utf8.h"
#include "platform/user/input_routing.h"
#include "platform/user/window_internal.h"

#include <commctrl.h>

#include <mutex>
#include <vector>

namespace orx::platform::user::automation {

namespace {

// Carries out the pointer, keyboard and control-state requests that the main dispatcher does not
// know, and keeps the callback that supplies texts for toolkit-painted controls. answer_more picks
// a handler, which parses its own arguments from the shared stream and returns a complete reply.
// Pointer handlers go through input_routing by screen point, typing handlers focus the window and
// then post raw input to it, and state handlers query controls through ask, where an empty result
// means no answer in time. The callback is the only state kept between requests and is guarded by
// a mutex.
std::mutex& reporter_mutex() {
  static std::mutex m;
  return m;
}
// Access it only with reporter_mutex held; set_text_reporter and reported_text both do.
text_reporter& current_reporter() {
  static text_reporter reporter;
  return reporter;
}

// The limit applies to one message, so a request that sends many, such as rows, can take longer in
// total.
constexpr DWORD answer_within_ms = 5000;

// A message sent to a window of (most likely) another thread; nothing when
// it did not answer in time.
std::optional<LRESULT> ask(HWND w, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR result = 0;
  // An empty optional keeps a timeout apart from a genuine result of 0, so callers test for
  // presence before they look at the value.
  if (!SendMessageTimeoutW(w, message, wparam, lparam, SMTO_NORMAL, answer_within_ms, &result)) return std::nullopt;
  return static_cast<LRESULT>(result);
}

// The caller ends its lines with a newline itself; otherwise END would run into the last one.
std::string ok(const std::string& lines = {}) { return "OK\n" + lines + "END\n"; }

// The held flag goes along with the press only; a release sends 0, because by then the button is
// no longer down.
struct button_messages {
  UINT down, up;
  WPARAM held;
};

std::optional<button_messages> button_named(const std::string& name) {
  // The name stays empty when the request gives no button, which selects the left one.
  if (name.empty() || name == "left") return button_messages{WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON};
  if (name == "right") return button_messages{WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON};
  if (name == "middle") return button_messages{WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON};
  return std::nullopt;
}

std::string press_or_release(std::istringstream& in, bool press) {
  LONG x, y;
  if (!(in >> x >> y)) return "ERR bad point\n";
  std::string name;
  in >> name;
  auto button = button_named(name);
  if (!button) return "ERR unknown button\n";
  bool taken = press ? input_routing::mouse(POINT{x, y}, button->down, button->held)
                     : input_routing::mouse(POINT{x, y}, button->up, 0);
  return taken ? ok() : "ERR nothing took the input\n";
}

std::string move(std::istringstream& in) {
  LONG x, y;
  if (!(in >> x >> y)) return "ERR bad point\n";
  return input_routing::mouse(POINT{x, y}, WM_MOUSEMOVE, 0) ? ok() : "ERR nothing took the input\n";
}

// Left press at the start, moves in a few steps (so that a drag loop sees
// the way), release at the end.
std::string drag(std::istringstream& in) {
  LONG x1, y1, x2, y2;
  if (!(in >> x1 >> y1 >> x2 >> y2)) return "ERR bad points\n";
  // Only the press decides success. Once it is taken, the results of the moves and the release are
  // ignored, so the release is sent in any case.
  if (!input_routing::mouse(POINT{x1, y1}, WM_LBUTTONDOWN, MK_LBUTTON)) return "ERR nothing took the input\n";
  constexpr int steps = 4;
  // Multiplying before dividing keeps the steps even in integers and lands exactly on the end
  // point: from 10 to 20 the moves go to 12, 15, 17 and 20. MK_LBUTTON marks the button as still
  // held.
  for (int i = 1; i <= steps; ++i)
    input_routing::mouse(POINT{x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps}, WM_MOUSEMOVE, MK_LBUTTON);
  input_routing::mouse(POINT{x2, y2}, WM_LBUTTONUP, 0);
  return ok();
}

// Tells the two request forms apart by count: if a second number can be read the pair is a point,
// otherwise the first number is taken as a handle.
std::string right_click(std::istringstream& in) {
  LONG x, y;
  if (!(in >> x)) return "ERR bad point\n";
  if (!(in >> y)) {
    // One number: a window, clicked in its middle.
    std::istringstream handle(std::to_string(x));
    // Going back through parse_window applies the usual check that the window exists.
    HWND w = parse_window(handle);
    if (!w) return "ERR no such window\n";
    RECT r = screen_rect(w);
    x = (r.left + r.right) / 2;
    y = (r.top + r.bottom) / 2;
  }
  if (!input_routing::mouse(POINT{x, y}, WM_RBUTTONDOWN, MK_RBUTTON) ||
      !input_routing::mouse(POINT{x, y}, WM_RBUTTONUP, 0))
    return "ERR nothing took the input\n";
  return ok();
}

std::string wheel(std::istringstream& in) {
  LONG x, y;
  int delta;
  // A delta of 0 would turn nothing, so it counts as a malformed request.
  if (!(in >> x >> y >> delta) || delta == 0) return "ERR bad wheel request\n";
  return input_routing::wheel(POINT{x, y}, delta, 0) ? ok() : "ERR nothing took the input\n";
}

// The window focused as a click would, so the keys that follow go to it.
HWND focused_target(std::istringstream& in, std::string& error) {
  HWND w = parse_window(in);
  if (!w) {
    error = "ERR no such window\n";
    return nullptr;
  }
  // Focusing stands last in the condition, so a disabled window, or one under a disabled root, is
  // refused before the focus moves. The error text is set exactly when null is returned.
  if (!IsWindowEnabled(w) || !IsWindowEnabled(GetAncestor(w, GA_ROOT)) || !input_routing::focused_from_outside(w)) {
    error = "ERR window takes no input\n";
    return nullptr;
  }
  return w;
}

std::string type(std::istringstream& in) {
  std::string error;
  HWND w = focused_target(in, error);
  if (!w) return error;
  std::string rest;
  std::getline(in, rest);
  // Only the separator after the handle goes; other leading spaces are typed.
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  // Each UTF-16 unit as WM_CHAR, surrogate pairs one after the other.
  for (char16_t c : utf16_of(rest))
    if (!post_raw_input(w, WM_CHAR, c, POINT{0, 0}, 1)) return "ERR window takes no input\n";
  return ok();
}

// Parses the whole list before posting anything, so a bad code at the end leaves no earlier key
// pressed. The focus has already moved by then, though.
std::string chord(std::istringstream& in) {
  std::string error;
  HWND w = focused_target(in, error);
  if (!w) return error;
  std::string spec;
  if (!(in >> spec)) return "ERR bad chord\n";
  std::vector<UINT> keys;
  std::istringstream parts(spec);
  for (std::string part; std::getline(parts, part, '+');) {
    unsigned long vk = 0;
    try {
      // Throws for an empty or non-numeric part, as in "17++65". A negative number wraps to a huge
      // one and fails the range check below.
      vk = std::stoul(part);
    } catch (const std::exception&) {
      return "ERR bad chord\n";
    }
    if (vk == 0 || vk > 255) return "ERR bad chord\n";
    keys.push_back(static_cast<UINT>(vk));
  }
  if (keys.empty()) return "ERR bad chord\n";
  // Held keys travel as the keyboard would send them (Alt makes the SYS forms).
  bool alt = false;
  // The flag is updated before the message is chosen, so Alt's own press is already a SYS message.
  // For "17+18+65", 17 goes down as WM_KEYDOWN, then 18 and 65 as WM_SYSKEYDOWN with the Alt bit
  // in the flags.
  for (UINT vk : keys) {
    alt = alt || vk == VK_MENU;
    LPARAM flags = 1 | (alt ? 0x20000000 : 0);
    if (!post_raw_input(w, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, POINT{0, 0}, flags)) return "ERR window takes no input\n";
  }
  // Reverse order releases Alt after the keys pressed later than it. In "17+18+65", 65 and 18 go
  // up as WM_SYSKEYUP, 18 without the Alt bit; alt is then cleared and 17 goes up as WM_KEYUP.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    LPARAM flags = static_cast<LPARAM>(0xC0000001u) | (alt && *it != VK_MENU ? 0x20000000 : 0);
    post_raw_input(w, alt ? WM_SYSKEYUP : WM_KEYUP, *it, POINT{0, 0}, flags);
    if (*it == VK_MENU) alt = false;
  }
  return ok();
}

std::string rect(std::istringstream& in) {
  HWND w = parse_window(in);
  if (!w) return "ERR no such window\n";
  RECT r = screen_rect(w);
  return ok(std::to_string(r.left) + ' ' + std::to_string(r.top) + ' ' + std::to_string(r.right) + ' ' +
            std::to_string(r.bottom) + '\n');
}

// Folds both names, since window class names do not depend on case. A failed name query gives n =
// 0 and matches nothing.
bool class_is(HWND w, const char16_t* name) {
  WCHAR buffer[64];
  int n = GetClassNameW(w, buffer, 64);
  return n > 0 && fold_upper(std::u16string(buffer, static_cast<size_t>(n))) == fold_upper(name);
}

// Other classes get -1 without a message being sent; an empty result means that the control did
// not answer.
std::optional<LRESULT> selected_index(HWND w) {
  if (class_is(w, u"ListBox")) return ask(w, LB_GETCURSEL);
  if (class_is(w, u"ComboBox")) return ask(w, CB_GETCURSEL);
  // Starting from -1 searches from the first item, so with several selected rows the lowest index
  // is reported.
  if (class_is(w, WC_LISTVIEWW)) return ask(w, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  return LRESULT{-1};
}

std::string state(std::istringstream& in) {
  HWND w = parse_window(in);
  if (!w) return "ERR no such window\n";
  // The check message goes only to buttons, as another class could give the same message number a
  // different meaning.
  std::optional<LRESULT> checked = class_is(w, u"Button") ? ask(w, BM_GETCHECK) : std::optional<LRESULT>(-1);
  std::optional<LRESULT> selected = selected_index(w);
  if (!checked || !selected) return "ERR window did not answer\n";
  return ok("checked\t" + std::to_string(*checked) + "\nselected\t" + std::to_string(*selected) + '\n');
}

std::optional<std::u16string> item_text(HWND w, int item, int column) {
  std::u16string buffer(1024, u'\0');
  LVITEMW request{};
  request.mask = LVIF_TEXT;
  request.iSubItem = column;
  request.pszText = reinterpret_cast<LPWSTR>(buffer.data());
  request.cchTextMax = static_cast<int>(buffer.size());
  auto n = ask(w, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&request));
  if (!n) return std::nullopt;
  // The reported length is forced into 0 to 1024, so neither a negative nor an oversized result
  // can make the resize go wrong.
  buffer.resize(std::min<size_t>(static_cast<size_t>(std::max<LRESULT>(*n, 0)), buffer.size()));
  return buffer;
}

// The number of columns a list view shows (at least one).
int column_count(HWND w) {
  int count = 0;
  // Asks for columns 0, 1, 2 and so on until one is refused; with three columns, index 3 fails and
  // count is 3.
  for (;; ++count) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    auto found = ask(w, LVM_GETCOLUMNW, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&column));
    if (!found || !*found) break;
  }
  // A list view without columns still has item labels, which are read as column 0.
  return std::max(count, 1);
}

std::string rows(std::istringstream& in) {
  HWND w = parse_window(in);
  if (!w || !class_is(w, WC_LISTVIEWW)) return "ERR no such list view\n";
  auto count = ask(w, LVM_GETITEMCOUNT);
  if (!count) return "ERR window did not answer\n";
  int columns = column_count(w);
  std::string lines;
  // The count was taken once before the loop. One message without an answer discards the rows
  // gathered so far, so a reply is never cut short silently.
  for (int item = 0; item < *count; ++item) {
    auto selected = ask(w, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_SELECTED);
    if (!selected) return "ERR window did not answer\n";
    // A selected row with texts "a" and "b" becomes "1", tab, "a", tab, "b".
    lines += (*selected & LVIS_SELECTED) ? "1" : "0";
    for (int column = 0; column < columns; ++column) {
      auto text = item_text(w, item, column);
      if (!text) return "ERR window did not answer\n";
      lines += '\t' + utf8(*text);
    }
    lines += '\n';
  }
  return ok(lines);
}

std::string progress(std::istringstream& in) {
  HWND w = parse_window(in);
  if (!w || !class_is(w, PROGRESS_CLASSW)) return "ERR no such progress bar\n";
  PBRANGE range{};
  auto position = ask(w, PBM_GETPOS);
  // The range query is tested for having answered, not for its value, so an upper limit of 0 is no
  // error. The limits themselves arrive in range.
  if (!position || !ask(w, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range))) return "ERR window did not answer\n";
  return ok(std::to_string(*position) + '\t' + std::to_string(range.iLow) + '\t' + std::to_string(range.iHigh) + '\n');
}

}  // namespace

// An empty result means the word is unknown here too, and the caller turns it into its own error
// reply.
std::optional<std::string> answer_more(const std::string& command, std::istringstream& in) {
  if (command == "press") return press_or_release(in, true);
  if (command == "release") return press_or_release(in, false);
  if (command == "move") return move(in);
  if (command == "drag") return drag(in);
  if (command == "rightclick") return right_click(in);
  if (command == "wheel") return wheel(in);
  if (command == "type") return type(in);
  if (command == "chord") return chord(in);
  if (command == "rect") return rect(in);
  if (command == "state") return state(in);
  if (command == "rows") return rows(in);
  if (command == "progress") return progress(in);
  return std::nullopt;
}

// A call already under way works on its own copy, so the old reporter may still be running when
// this returns.
void set_text_reporter(text_reporter reporter) {
  std::lock_guard lock(reporter_mutex());
  current_reporter() = std::move(reporter);
}

std::optional<std::u16string> reported_text(HWND window) {
  text_reporter reporter;
  {
    std::lock_guard lock(reporter_mutex());
    reporter = current_reporter();
  }
  // Called without the lock: the toolkit may take its own.
  return reporter ? reporter(window) : std::nullopt;
}

}  // namespace orx::platform::user::automation

// Wraps a plain function pointer in the std::function that reported_text calls.
void orx_set_automation_text_reporter(ORX_TEXT_REPORTER reporter) {
  using orx::platform::user::automation::set_text_reporter;
  // Must be caught here: a lambda around a null pointer would itself count as a set reporter and
  // be called.
  if (reporter == nullptr) {
    set_text_reporter(nullptr);
    return;
  }
  set_text_reporter([reporter](HWND window) -> std::optional<std::u16string> {
    std::u16string text(1024, u'\0');
    // The text may grow between the two calls; ask again until it fits.
    for (;;) {
      // The result is the text's full length even if the buffer was too small; a negative one
      // means the toolkit has nothing to report.
      const int length = reporter(window, text.data(), static_cast<int>(text.size()));
      if (length < 0) return std::nullopt;
      // Decided before the resize, which serves both outcomes. A length of 200 fits and trims the
      // buffer to 200; a length of 3000 does not, so the buffer grows to 3000 and the loop asks
      // again.
      const bool fitted = static_cast<size_t>(length) <= text.size();
      text.resize(static_cast<size_t>(length));
      if (fitted) return text;
    }
  });
}
